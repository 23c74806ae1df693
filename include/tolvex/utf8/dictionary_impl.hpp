// The bodies of utf8::dictionary's searches (utf8/dictionary.hpp has the class), on the
// code-point engines of search.hpp. Included by utf8/dictionary.hpp in header-only mode; in
// compiled mode only by a file that uses a dictionary the library does not hold (see
// <tolvex/definitions.hpp>).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../dictionary_impl.hpp"
#include "../portability.hpp"
#include "codec.hpp"
#include "dictionary.hpp"
#include "search.hpp"

namespace tolvex::utf8 {

template <class V>
TOLVEX_ENTRY_INLINE auto dictionary<V>::search(key_arg pattern, const search_options& o) const
    -> std::vector<hit_type> {
  // The distance is checked before the pattern is decoded, so a negative max_distance throws even
  // when the pattern is also invalid UTF-8.
  if (o.max_distance < 0) {
    throw std::invalid_argument("dictionary::search: negative max_distance");
  }
  // Decoding comes before the early return, so an invalid pattern throws even on an empty
  // dictionary or with max_results 0.
  const std::u32string p = code_points_of(pattern, o.ignore_case);
  if (o.max_results == 0 || empty()) return {};
  const auto m = static_cast<std::ptrdiff_t>(p.size());
  // Clamping to dp_type::unbounded keeps huge limits from overflowing the dynamic programme's band
  // arithmetic.
  const int k = std::min(o.max_distance, dp_type::unbounded);
  if (!o.transpositions && tolvex::detail::engine_policy::use_automaton(m, k)) {
    // The sink keeps every hit; answer trims to max_results afterwards.
    sink_type sink(SIZE_MAX, k);
    const bool capped = o.max_results != SIZE_MAX;
    bool done = true;
    // With a cap, limits rise from 0 and stop at the first that yields max_results hits (e.g.
    // limit 0 finds 3 of 2 wanted: done at 0). Without one, a single run at k suffices.
    for (int limit = capped ? 0 : k; limit <= k; ++limit) {
      sink.clear();
      // A table too large to build abandons the automaton; the dynamic programme below then
      // answers the whole search.
      if (!run_automaton(limit, p, o.ignore_case, o.prefix, sink)) {
        done = false;
        break;
      }
      if (sink.size() >= o.max_results) break;
    }
    if (done) return answer(sink, o.max_results);
  }
  sink_type sink(o.max_results, k);
  dp(p, {o.transpositions, o.prefix, o.ignore_case}, sink);
  return answer(sink, o.max_results);
}

template <class V>
TOLVEX_ENTRY_INLINE auto dictionary<V>::nearest(key_arg pattern, std::size_t n) const
    -> std::vector<hit_type> {
  const std::u32string p = code_points_of(pattern, false);
  if (n == 0 || empty()) return {};
  const auto m = static_cast<std::ptrdiff_t>(p.size());
  // When n >= size() every entry is wanted, so the growing-limit automaton is skipped for the
  // unbounded programme.
  if (n < size()) {
    sink_type sink(SIZE_MAX, 0);
    for (int limit = 0; tolvex::detail::engine_policy::use_automaton(m, limit); ++limit) {
      sink.clear();
      // The limit grows until n hits are found, or until engine_policy or the table size refuses
      // the automaton.
      if (!run_automaton(limit, p, false, false, sink)) break;
      if (sink.size() >= n) return answer(sink, n);
    }
  }
  sink_type sink(n, dp_type::unbounded);
  dp(p, {}, sink);
  return answer(sink, n);
}

template <class V>
inline std::u32string dictionary<V>::code_points_of(key_arg pattern, bool fold) {
  std::u32string p;
  // The byte count is an upper bound on the code-point count.
  p.reserve(pattern.size());
  tolvex::detail::utf8::decode(pattern, p);
  if (fold) {
    // Simple folding maps one code point to one, so the pattern's length in code points is
    // unchanged.
    for (char32_t& c : p) c = fold_case(c);
  }
  return p;
}

template <class V>
inline bool dictionary<V>::run_automaton(int limit, const std::u32string& p, bool fold, bool prefix,
                                         sink_type& sink) const {
  const table t(code_points::of_string(limit, p), p, fold);
  if (!t.usable()) return false;
  if (prefix) {
    tolvex::detail::table_walk<true>(t, root(), sink);
  } else {
    tolvex::detail::table_walk<false>(t, root(), sink);
  }
  return true;
}

template <class V>
inline void dictionary<V>::dp(const std::u32string& p, tolvex::detail::dp_flags o,
                              sink_type& sink) const {
  using bits = tolvex::detail::utf8::code_point_bit_parallel_search<V>;
  // Patterns of up to 64 code points take the bit-vector columns; longer ones the row walk.
  if (bits::fits(p.size())) return bits(p, o).run(root(), sink);
  dp_type(p, o).run(root(), sink);
}

template <class V>
inline auto dictionary<V>::answer(sink_type& sink, std::size_t keep) -> std::vector<hit_type> {
  auto refs = sink.take(keep);
  std::vector<hit_type> out;
  out.reserve(refs.size());
  for (auto& r : refs) out.push_back(hit_type{std::move(r.key), *r.value, r.dist});
  return out;
}

}  // namespace tolvex::utf8
