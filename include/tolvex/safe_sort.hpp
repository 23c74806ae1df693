// A sort whose memory safety does not depend on the comparator.
//
// std::sort and std::stable_sort have undefined behaviour when the comparator is not a strict
// weak order, and real implementations do run off the ends of the range then (an unguarded
// insertion step trusts that the first element stops it). Orders that come from a bundle's
// char_compare are the caller's, so the library sorts by them with this merge sort instead:
// every index it touches is checked against the bounds of a run, so an inconsistent comparator
// gives some permutation of the elements, never an access outside them. For a strict weak order
// it is a stable sort, O(n log n) comparisons.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tolvex::detail {

/// Sorts a[0, n) stably by `less`, using buf[0, n) as scratch (both hold n elements). Any
/// comparator is memory-safe: the result is then a permutation of the input.
template <class E, class Less>
void safe_stable_sort(E* a, E* buf, std::size_t n, Less&& less) {
  // Runs of up to 8 by a guarded insertion sort.
  constexpr std::size_t run = 8;
  for (std::size_t lo = 0; lo < n; lo += run) {
    const std::size_t hi = std::min(lo + run, n);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      E v = std::move(a[i]);
      std::size_t j = i;
      for (; j > lo && less(v, a[j - 1]); --j) a[j] = std::move(a[j - 1]);
      a[j] = std::move(v);
    }
  }
  // Bottom-up merges, alternating between a and buf.
  E* from = a;
  E* to = buf;
  for (std::size_t width = run; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t k = lo;
      while (i < mid && j < hi)
        to[k++] = less(from[j], from[i]) ? std::move(from[j++]) : std::move(from[i++]);
      while (i < mid) to[k++] = std::move(from[i++]);
      while (j < hi) to[k++] = std::move(from[j++]);
    }
    std::swap(from, to);
  }
  if (from != a) std::move(from, from + n, a);
}

}  // namespace tolvex::detail
