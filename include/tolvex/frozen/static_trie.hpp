// The frozen trie: one immutable array layout, built level by level and read in place.
//
// Layout. Nodes are numbered breadth first, the children of a node in increasing label order,
// so the nodes of one depth are the distinct key prefixes of that length in key order, and the
// children of node i are the consecutive nodes [first[i], first[i + 1]). Per node the trie keeps
// one label byte (the edge into the node) and one 32-bit link whose top bit says whether a key
// ends at the node: 5 bytes a node, with the labels of a node's children in one run of bytes
// that a walk scans without touching the links, and one load per node entered. Which nodes end
// a key is also a bit vector with a rank count per 64-bit word, and a map from that rank to the
// key's number in key order (breadth-first order puts shorter keys first), which numbers the
// values and orders hits: a key's number is found in O(1) from its last node.
//
// Why breadth first: the top levels, which every query crosses, are then contiguous and stay in
// cache, and the child range needs no count of its own (the next node's link ends it). The
// order of keys inside a level is key order, which the dictionary exposes; the order of a walk
// is not needed since its hits are sorted afterwards.
//
// Invariants a well-formed trie keeps, checked where a query relies on them (see format.hpp):
// first[0] = 1, first[nodes] = nodes, first[i] <= first[i + 1], and first[i] > i (node i is a
// child of an earlier node, so at least i + 1 nodes precede the children of i). The last makes
// every walk move to greater node numbers: no cycle can make a query loop, and a walk that
// enters more nodes than the trie holds has met overlapping child ranges (damage) and stops.
//
// Building. build_trie takes the keys as item numbers in any order and distributes them level
// by level: the items of a node, a consecutive range, are ordered by their byte at the node's
// depth (a counting sort for wide ranges, insertion sort for narrow ones; the key that ends
// here sorts first), and each run of one byte becomes a child. That is a most-significant-digit
// radix sort fused with the construction, O(total key bytes + 256 x wide ranges), and it serves
// the reversed keys without sorting them first. No recursion: a level is a flat list of ranges.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "format.hpp"

namespace tolvex::detail::frozen {

[[noreturn]] inline void damaged(const char* what) {
  throw format_error(std::string("damaged dictionary: ") + what);
}

/// A read-only view of one trie in a dictionary's bytes.
struct trie_view {
  const std::uint8_t* labels = nullptr;
  const std::uint32_t* first = nullptr;
  const std::uint64_t* final_bits = nullptr;
  const std::uint32_t* final_rank = nullptr;
  const std::uint32_t* key_of_final = nullptr;  // per final node, in node order
  std::uint32_t nodes = 0;                      // >= 1: the root
  std::uint32_t keys = 0;                       // values a final node may name

  /// A link holds the start of a node's children in its low 31 bits and, in the top bit,
  /// whether a key ends at the node: one load tells a walk both.
  static constexpr std::uint32_t link_mask = 0x7fffffffu;
  static constexpr std::uint32_t final_flag = 0x80000000u;

  struct links {
    std::uint32_t lo, hi;  // the children [lo, hi)
    bool final;
  };

  /// The children of node i and whether it is final. Throws format_error when the links are
  /// damaged.
  links at(std::uint32_t i) const {
    const std::uint32_t a = first[i], b = first[i + 1];
    const std::uint32_t lo = a & link_mask, hi = b & link_mask;
    if (lo <= i || lo > hi || hi > nodes) [[unlikely]]
      damaged("child links out of range");
    return {lo, hi, (a & final_flag) != 0};
  }

  std::pair<std::uint32_t, std::uint32_t> children(std::uint32_t i) const {
    const links l = at(i);
    return {l.lo, l.hi};
  }

  bool is_final(std::uint32_t i) const noexcept { return (first[i] & final_flag) != 0; }

  /// The key number (rank in key order, which numbers the values) of final node i. Throws
  /// format_error when the rank counts or the key map are damaged.
  std::uint32_t value_of(std::uint32_t i) const { return key_at(final_of(i)); }

  /// The rank of final node i among the final nodes, and the key number of the final node of
  /// rank r: value_of in two steps, so that the loads of the second can be asked for early.
  std::uint32_t final_of(std::uint32_t i) const {
    const std::uint64_t below = final_bits[i >> 6] & ((std::uint64_t{1} << (i & 63)) - 1);
    const std::uint64_t r =
        std::uint64_t{final_rank[i >> 6]} + static_cast<std::uint64_t>(std::popcount(below));
    if (r >= keys) [[unlikely]]
      damaged("final node rank out of range");
    return static_cast<std::uint32_t>(r);
  }
  std::uint32_t key_at(std::uint32_t r) const {
    const std::uint32_t key = key_of_final[r];
    if (key >= keys) [[unlikely]]
      damaged("key number out of range");
    return key;
  }

  /// The child of node i labelled c, or 0 (the root is nobody's child).
  std::uint32_t child(std::uint32_t i, std::uint8_t c) const {
    const auto [lo, hi] = children(i);
    const std::uint8_t* b = labels + lo;
    const std::uint8_t* e = labels + hi;
    const std::uint8_t* at = std::lower_bound(b, e, c);
    return at != e && *at == c ? static_cast<std::uint32_t>(lo + (at - b)) : 0;
  }
};

/// The first 8 bytes of a key of length n (byte j is at(j)) as a big-endian number, missing
/// bytes 0: ordering by it coarsens key order (unsigned bytes, shorter first).
template <class At>
std::uint64_t head_of(std::size_t n, At&& at) {
  std::uint64_t head = 0;
  for (std::size_t j = 0; j < 8; ++j) {
    head = (head << 8) | (j < n ? std::uint64_t{static_cast<std::uint8_t>(at(j))} : 0);
  }
  return head;
}

/// Sorts (head, item) pairs stably by head, then runs of equal heads by `less` on the whole
/// keys: a least-significant-digit radix sort, 16 bits a pass, reads the keys themselves only
/// for the few that share their first 8 bytes.
template <class Less>
void sort_by_head(std::vector<std::pair<std::uint64_t, std::uint32_t>>& v, Less&& less) {
  if (v.size() < 4096) {  // below the cost of the passes' counters
    std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : less(a, b);
    });
    return;
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> spare(v.size());
  std::vector<std::uint32_t> count(65536);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(count.begin(), count.end(), 0u);
    for (const auto& e : v) ++count[(e.first >> shift) & 0xffff];
    std::uint32_t sum = 0;
    for (auto& c : count) sum += std::exchange(c, sum);
    for (const auto& e : v) spare[count[(e.first >> shift) & 0xffff]++] = e;
    v.swap(spare);
  }
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i + 1;
    while (j < v.size() && v[j].first == v[i].first) ++j;
    if (j - i > 1) {
      std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(i),
                       v.begin() + static_cast<std::ptrdiff_t>(j), less);
    }
    i = j;
  }
}

/// A trie as the builder makes it, before it is copied into a dictionary's bytes.
struct built_trie {
  std::vector<std::uint8_t> labels;
  std::vector<std::uint32_t> first;
  std::vector<std::uint64_t> final_bits;
  std::vector<std::uint32_t> final_rank;
  std::vector<std::uint32_t> final_items;  // the item ending at each final node, in node order
  std::size_t max_depth = 0;
};

/// Builds the trie of `items` (numbers of keys, any order, no key twice). `len(x)` is the length
/// of key x and `byte(x, d)` its byte at depth d. `items` is reordered (into key order).
template <class Len, class Byte>
built_trie build_trie(std::vector<std::uint32_t>& items, Len&& len, Byte&& byte) {
  struct range {
    std::uint32_t lo, hi;
  };
  built_trie t;
  const std::size_t n = items.size();
  t.labels.reserve(n * 3 + 1);
  t.first.reserve(n * 3 + 2);
  t.labels.push_back(0);
  std::vector<range> level{{0, static_cast<std::uint32_t>(n)}}, next;
  std::vector<std::uint32_t> tmp(n);
  std::vector<std::uint16_t> kb(n), kb_tmp(n);  // the byte at the level's depth, per item
  std::vector<std::uint32_t> count(257);
  std::vector<std::uint64_t> final_nodes;  // node numbers of final nodes, increasing
  std::size_t node = 0;
  for (std::size_t depth = 0; !level.empty(); ++depth) {
    next.clear();
    for (const range r : level) {
      t.first.push_back(static_cast<std::uint32_t>(t.labels.size()));
      std::uint32_t lo = r.lo;
      const std::uint32_t hi = r.hi;
      // key bytes plus one, 0 where the key ends; sorted input needs no reordering.
      bool sorted = true;
      for (std::uint32_t i = lo; i < hi; ++i) {
        const std::uint32_t x = items[i];
        kb[i] = static_cast<std::uint16_t>(depth < len(x) ? unsigned{byte(x, depth)} + 1 : 0);
        sorted = sorted && (i == lo || kb[i - 1] <= kb[i]);
      }
      const std::uint32_t size = hi - lo;
      if (!sorted) {
        std::uint32_t* a = items.data() + lo;
        std::uint16_t* k = kb.data() + lo;
        if (size <= 48) {
          for (std::uint32_t i = 1; i < size; ++i) {
            const std::uint32_t x = a[i];
            const std::uint16_t kx = k[i];
            std::uint32_t j = i;
            for (; j > 0 && k[j - 1] > kx; --j) {
              a[j] = a[j - 1];
              k[j] = k[j - 1];
            }
            a[j] = x;
            k[j] = kx;
          }
        } else {
          std::fill(count.begin(), count.end(), 0u);
          for (std::uint32_t i = 0; i < size; ++i) ++count[k[i]];
          std::uint32_t sum = 0;
          for (auto& c : count) sum += std::exchange(c, sum);
          for (std::uint32_t i = 0; i < size; ++i) {
            const std::uint32_t at = count[k[i]]++;
            tmp[at] = a[i];
            kb_tmp[at] = k[i];
          }
          std::copy(tmp.begin(), tmp.begin() + size, a);
          std::copy(kb_tmp.begin(), kb_tmp.begin() + size, k);
        }
      }
      if (lo < hi && kb[lo] == 0) {
        final_nodes.push_back(node);
        t.final_items.push_back(items[lo]);
        ++lo;
      }
      while (lo < hi) {
        const unsigned b = kb[lo];
        std::uint32_t e = lo + 1;
        while (e < hi && kb[e] == b) ++e;
        next.push_back({lo, e});
        t.labels.push_back(static_cast<std::uint8_t>(b - 1));
        lo = e;
      }
      ++node;
    }
    if (!next.empty()) t.max_depth = depth + 1;
    std::swap(level, next);
    if (t.labels.size() > trie_view::link_mask - 1) {
      throw std::length_error("frozen_dictionary: more than 2^31 - 2 trie nodes");
    }
  }
  const std::size_t nodes = t.labels.size();
  t.first.push_back(static_cast<std::uint32_t>(nodes));
  const std::size_t words = (nodes + 63) / 64;
  t.final_bits.assign(words, 0);
  t.final_rank.assign(words, 0);
  for (const std::uint64_t f : final_nodes) {
    t.final_bits[f >> 6] |= std::uint64_t{1} << (f & 63);
    t.first[f] |= trie_view::final_flag;
  }
  std::uint32_t before = 0;
  for (std::size_t w = 0; w < words; ++w) {
    t.final_rank[w] = before;
    before += static_cast<std::uint32_t>(std::popcount(t.final_bits[w]));
  }
  return t;
}

}  // namespace tolvex::detail::frozen
