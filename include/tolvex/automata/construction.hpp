// Building automata from patterns, and running strings through them.
//
// of_string / of_list build the automaton with the fast subset construction: build_automaton
// below picks the builder (word_builder.hpp when a set fits one word, subset_builder.hpp
// otherwise); the reference construction (dfa.hpp, included by tests only) produces the same
// automaton and serves as their test oracle. Stepping has two forms: `transition`, which throws
// not_found when a state has no way on, and `step`, which answers -1 instead and never throws or
// allocates; matching and the index's trie walk use `step`.
//
// Characters of a transition list match under the bundle's char_compare (0 means equal), the
// same comparison the construction and edit_distance use; so for every bundle whose
// char_compare is a total order, match_with(of_string(k, p), s) == (edit_distance(p, s) <= k).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "../errors.hpp"
#include "../traits.hpp"
#include "automaton.hpp"
#include "build_limits.hpp"
#include "builder_core.hpp"
#include "subset_builder.hpp"
#include "word_builder.hpp"

namespace tolvex::detail {

/// The automaton of `pattern` at `limit` by the fast construction. Throws std::out_of_range
/// for limit -1, std::invalid_argument for limit <= -2 (as the reference does), and
/// std::length_error when the caps cannot hold the automaton.
template <StringTraits T>
automaton<typename T::char_type> build_automaton(int limit, const typename T::string_type& pattern,
                                                 const build_limits& caps) {
  using C = typename T::char_type;
  const std::ptrdiff_t n = length_of<T>(pattern);
  // The reference construction fails on limit -1 when it looks up (0, 0) in an NDA without
  // columns, and on limit <= -2 when it sizes the NDA's rows.
  if (limit == -1) throw std::out_of_range("of_string: the NDA has no state (0, 0)");
  if (limit < -1) throw std::invalid_argument("of_string: negative limit");
  const long long k = limit;
  const long long min_states = static_cast<long long>(n) + k + 1;
  const long long rows = std::min<long long>(2 * k + 2, static_cast<long long>(n) + 1);
  const long long words = (rows * (k + 1) + 63) / 64;
  // The least the automaton takes: a record and a set per state of the longest accepted string.
  const auto state_bytes = static_cast<unsigned long long>(builder_core<T>::record_size +
                                                           static_cast<std::size_t>(words) * 8);
  if (static_cast<unsigned long long>(min_states) > caps.max_states ||
      static_cast<unsigned long long>(min_states) > caps.max_bytes / state_bytes) {
    throw std::length_error("of_string: automaton exceeds the caps");
  }
  // A general bundle's pattern is copied out first: charged against the same budget.
  build_limits budget = caps;
  if constexpr (!is_byte_traits<T>) {
    const std::size_t copy = static_cast<std::size_t>(n) * sizeof(C);
    if (copy > budget.max_bytes) throw std::length_error("of_string: automaton exceeds the caps");
    budget.max_bytes -= copy;
  }
  std::vector<C> chars;
  const C* p;
  if constexpr (is_byte_traits<T>) {
    p = pattern.data();
  } else {
    chars.reserve(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) chars.push_back(T::get(pattern, i));
    p = chars.data();
  }
  const int ni = static_cast<int>(n);
  const int wi = static_cast<int>(words);
  if (wi == 1) {
    if constexpr (is_byte_traits<T>) {
      switch (limit) {
        case 0:
          return word_builder<T, 0>(p, ni, limit, budget).run();
        case 1:
          return word_builder<T, 1>(p, ni, limit, budget).run();
        case 2:
          return word_builder<T, 2>(p, ni, limit, budget).run();
        case 3:
          return word_builder<T, 3>(p, ni, limit, budget).run();
        case 4:
          if (word_builder<T, 4, true>::packs(ni)) {
            return word_builder<T, 4, true>(p, ni, limit, budget).run();
          }
          return word_builder<T, 4>(p, ni, limit, budget).run();
        default:
          break;
      }
    }
    return word_builder<T, -1>(p, ni, limit, budget).run();
  }
  if (wi == 2) return subset_builder<T, 2>(p, ni, limit, wi, budget).run();
  return subset_builder<T, 0>(p, ni, limit, wi, budget).run();
}

#ifdef TOLVEX_COMPILED
// Compiled mode: the byte instance's construction (its nine builders) is instantiated once, in
// the tolvex::compiled library (src/compiled.cpp), not in every file that builds an automaton.
extern template automaton<char> build_automaton<byte_string_traits>(int, const std::string&,
                                                                    const build_limits&);
#endif

/// Construction and matching over the bundle T.
template <StringTraits T>
struct construction {
  using char_type = typename T::char_type;
  using string_type = typename T::string_type;
  using automaton_type = automaton<char_type>;
  using pair_type = typename automaton_type::pair_type;

  /// The automaton accepting exactly the strings within `limit` edits of `pattern`.
  /// Time about O(states x (2 limit + 2)) with states about 4, 15, 58 per pattern character at
  /// limits 1, 2, 3 for a random pattern. Throws std::out_of_range for limit -1,
  /// std::invalid_argument for limit <= -2 (or a bundle length below 0), std::length_error when
  /// the construction would pass the caps of build_limits (by default 2^24 states and 192 MiB
  /// held at once); the last is detected before the memory is allocated.
  ///   auto a = of_string(1, "abc");   // match_with(a, "abd") is true
  static automaton_type of_string(int limit, const string_type& pattern) {
    return of_string(limit, pattern, build_limits{});
  }

  /// As above, within the given caps.
  static automaton_type of_string(int limit, const string_type& pattern, const build_limits& caps) {
    return build_automaton<T>(limit, pattern, caps);
  }

  /// As of_string, for the pattern given as its characters (converted with T::of_list first).
  static automaton_type of_list(int limit, std::span<const char_type> pattern) {
    return of_list(limit, pattern, build_limits{});
  }

  /// As above, within the given caps.
  static automaton_type of_list(int limit, std::span<const char_type> pattern,
                                const build_limits& caps) {
    return of_string(limit, T::of_list(pattern), caps);
  }

  /// The target of the first pair of `list` whose character equals c under char_compare.
  /// O(list length). Throws tolvex::not_found when there is none.
  ///   find_char('b', {{'a', 1}, {'b', 2}, {'b', 3}})   // 2
  static int find_char(const char_type& c, std::span<const pair_type> list) {
    for (const pair_type& p : list) {
      if (T::char_compare(c, p.first) == 0) return p.second;
    }
    throw not_found("find_char: no transition on the character");
  }

  /// The state after s on c: the explicit transition on c if any, else the otherwise target.
  /// Throws std::out_of_range when s is outside the automaton, tolvex::not_found when s has no
  /// way on.
  static int transition(const automaton_type& a, int s, const char_type& c) {
    if (!a.has_state(s)) throw std::out_of_range("transition: state out of range");
    const int t = raw_step(a, s, c);
    if (t != no_move) return t;
    throw not_found("transition: no way on");
  }

  /// The state after s on c, or -1 when s has no way on: the first pair of s's list whose
  /// character equals c under char_compare, else s's otherwise target. Precondition:
  /// 0 <= s < a.state_count(). O(list length); no throw (unless char_compare throws), no
  /// allocation.
  static int step(const automaton_type& a, int s,
                  char_type c) noexcept(noexcept(T::char_compare(c, c))) {
    const int t = raw_step(a, s, c);
    return t == no_move ? -1 : t;
  }

  /// Whether state s is final. Precondition: 0 <= s < a.state_count(). O(1).
  static bool accepts(const automaton_type& a, int s) noexcept { return a.is_final(s); }

  /// For a final state s of an automaton built by of_string or of_list: the edit distance
  /// between the pattern and every string that ends in s; -1 when s is not final. (The store
  /// keeps it in the final flag, plus one; a hand-built automaton answers 0 for its final
  /// states.) Precondition: 0 <= s < a.state_count(). O(1).
  static int final_distance(const automaton_type& a, int s) noexcept { return a.final_distance(s); }

  /// Whether `a` accepts the n bytes at p (byte strings only): match_with without a string.
  static bool match_bytes(const automaton_type& a, const char* p,
                          std::ptrdiff_t n) requires is_byte_traits<T> {
    int state = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
      if (!a.has_state(state)) out_of_bounds();
      state = raw_step(a, state, p[i]);
      if (state == no_move) return false;
    }
    if (!a.has_state(state)) out_of_bounds();
    return accepts(a, state);
  }

  /// Whether `a` accepts `s`: the state reached after the last character is final. Stops at
  /// the first character without a way on. One step per character, nothing allocated. Throws
  /// std::out_of_range only for a hand-built automaton whose targets leave its arrays.
  ///   match_with(of_string(1, "abc"), "xbc")   // true
  static bool match_with(const automaton_type& a, const string_type& s) {
    const std::ptrdiff_t n = length_of<T>(s);
    if constexpr (is_byte_traits<T>) {
      return match_bytes(a, s.data(), n);
    } else {
      int state = 0;
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        const char_type c = T::get(s, i);
        if (!a.has_state(state)) out_of_bounds();
        state = raw_step(a, state, c);
        if (state == no_move) return false;
      }
      if (!a.has_state(state)) out_of_bounds();
      return accepts(a, state);
    }
  }

 private:
  static constexpr int no_move = automaton_type::no_way;

  [[noreturn]] static void out_of_bounds() {
    throw std::out_of_range("match_with: state out of range");
  }

  // Characters equal under the bundle's char_compare (plain equality for bytes).
  struct same_char {
    bool operator()(const char_type& c, const char_type& d) const
        noexcept(noexcept(T::char_compare(c, d))) {
      if constexpr (is_byte_traits<T>) {
        return c == d;
      } else {
        return T::char_compare(c, d) == 0;
      }
    }
  };

  static int raw_step(const automaton_type& a, int s,
                      const char_type& c) noexcept(noexcept(T::char_compare(c, c))) {
    return a.step(s, c, same_char{});
  }
};

}  // namespace tolvex::detail
