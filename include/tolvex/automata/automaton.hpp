// The deterministic Levenshtein automaton: states numbered from 0 (the start state), each with
// an ordered list of (character, target) pairs, an optional `otherwise` target and a final flag.
//
// Layout. Every state owns one record {begin, end, otherwise, final, head}; its pairs are the
// slice [begin, end) of one contiguous pair array, front of the list first, and `head` holds
// copies of the first two of them (32 bytes in all for byte characters). A step usually finds
// its pair in the head, so it reads the record alone: one load on the critical path instead of
// two; longer lists continue in the pair array. No per-state allocation, no pointer chasing.
// The slices of different states need not be adjacent or in state order, and the pair array
// may hold unused slots between them (the store rewrites a slice when it prepends to it); only
// the slices named by the records are meaningful.
//
// Capacity. The record array has a capacity (the number of records) and a count of states in
// use, `len`. States from `len` to capacity - 1 exist as far as the accessors are concerned
// (empty list, no otherwise, not final); state numbers at or beyond the capacity are out of
// bounds. The store operations that create and grow an automaton live in store<T> (store.hpp);
// the fast construction (builder_core.hpp) writes the same layout directly.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "../traits.hpp"

namespace tolvex::detail {

// The two writers of the layout: the store (store.hpp) and the fast construction's core
// (builder_core.hpp). Everything else reads an automaton through its public interface.
template <StringTraits T>
struct store;
template <StringTraits T>
class builder_core;

/// Character equality, step's default: std::equal_to<> without <functional>, a heavy header
/// that nothing else here needs.
struct equal_chars {
  template <class A, class B>
  constexpr bool operator()(const A& a, const B& b) const noexcept(noexcept(a == b)) {
    return a == b;
  }
};

/// Copies of the first two pairs of a state's list (for character types that can be held so).
template <class C, bool = std::is_default_constructible_v<C>>
struct list_head {
  static constexpr bool present = true;
  std::pair<C, int> pair[2]{};
};
template <class C>
struct list_head<C, false> {
  static constexpr bool present = false;
};

/// A deterministic automaton over characters of type C. Build one with `of_string` /
/// `of_list` and pass it to `match_with` and `debug_print`. Copyable and movable; nothing
/// changes it once its construction has returned it.
///
/// Its read interface is narrow: the number of states, and per state its final flag, its
/// explicit transitions, its otherwise target and a step on a character. A state s is valid
/// when has_state(s); the functions taking a state require it (checked by nothing, O(1)).
///
///   auto a = tolvex::of_string(1, "abc");
///   a.state_count();                          // 12; 0 is the start state
///   a.step(0, 'a');                           // the state after "a"
template <class C>
class automaton {
 public:
  /// One explicit transition: the character first, the target state second.
  using pair_type = std::pair<C, int>;

  /// What step answers when a state has no way on: distinct from every target, -1 included
  /// (a hand-built automaton may hold -1 as a target).
  static constexpr int no_way = INT_MIN;

  /// An automaton with no states and no capacity.
  automaton() = default;
  automaton(const automaton&) = default;
  automaton& operator=(const automaton&) = default;
  /// A moved-from automaton is valid and empty: no states, no capacity.
  automaton(automaton&& o) noexcept
      : states_(std::move(o.states_)), pairs_(std::move(o.pairs_)), len_(std::exchange(o.len_, 0)) {
    o.states_.clear();
    o.pairs_.clear();
  }
  automaton& operator=(automaton&& o) noexcept {
    if (this != &o) {
      states_ = std::move(o.states_);
      pairs_ = std::move(o.pairs_);
      len_ = std::exchange(o.len_, 0);
      o.states_.clear();
      o.pairs_.clear();
    }
    return *this;
  }

  /// The number of states in use; states are 0 to state_count() - 1, 0 the start state. O(1).
  int state_count() const noexcept { return len_; }

  /// Whether s names a state. Every state in use does for an automaton of of_string; the store
  /// may hold empty states beyond them (and a hand-built automaton may count more states than
  /// it holds).
  bool has_state(int s) const noexcept {
    return static_cast<std::size_t>(static_cast<unsigned>(s)) < states_.size();
  }

  /// Whether s is final.
  bool is_final(int s) const noexcept { return record(s).final != 0; }

  /// For a final state of an automaton built by of_string or of_list: the edit distance between
  /// the pattern and every string ending in s; 0 for a final state of a hand-built automaton,
  /// -1 for a state that is not final.
  int final_distance(int s) const noexcept { return static_cast<int>(record(s).final) - 1; }

  /// The explicit transitions of s, in list order (a step takes the first that matches).
  std::span<const pair_type> transitions(int s) const noexcept {
    const state_record& r = record(s);
    return {pairs_.data() + r.begin, r.end - r.begin};
  }

  /// The target of s for every character without an explicit transition; -1 for none.
  int otherwise(int s) const noexcept { return record(s).otherwise; }

  /// The state after s on c: the target of the first explicit transition of s whose character
  /// d has same(c, d), else the otherwise target; no_way when s has neither. O(list length),
  /// nothing allocated; throws only what `same` throws. Most steps read the state's record
  /// alone (it holds copies of the first two pairs).
  template <class Same = equal_chars>
  int step(int s, const C& c, Same same = {}) const noexcept(noexcept(same(c, c))) {
    const state_record& r = record(s);
    const pair_type* p = pairs_.data() + r.begin;
    const pair_type* const end = pairs_.data() + r.end;
    if constexpr (list_head<C>::present) {
      const std::uint32_t count = r.end - r.begin;
      if (count > 0 && same(c, r.head.pair[0].first)) return r.head.pair[0].second;
      if (count > 1 && same(c, r.head.pair[1].first)) return r.head.pair[1].second;
      p = count > 2 ? p + 2 : end;
    }
    for (; p != end; ++p) {
      if (same(c, p->first)) return p->second;
    }
    return r.otherwise < 0 ? no_way : r.otherwise;
  }

 private:
  template <StringTraits T>
  friend struct store;
  template <StringTraits T>
  friend class builder_core;

  struct state_record {
    std::uint32_t begin = 0;  // first pair of the state's list
    std::uint32_t end = 0;    // one past its last pair
    std::int32_t otherwise = -1;
    std::uint32_t final = 0;
    [[no_unique_address]] list_head<C> head;  // pairs [begin, min(end, begin + 2))
  };

  const state_record& record(int s) const noexcept { return states_[static_cast<std::size_t>(s)]; }

  // Refreshes the head of s after its list changed.
  void sync_head(int s) noexcept { sync_head(s, pairs_.data()); }
  // The same, with s's list [begin, end) read from `pairs` instead of the pair array (a
  // builder's storage, before the array holds it).
  void sync_head(int s, const pair_type* pairs) noexcept {
    if constexpr (list_head<C>::present) {
      state_record& r = states_[static_cast<std::size_t>(s)];
      const std::uint32_t n = std::min<std::uint32_t>(r.end - r.begin, 2);
      for (std::uint32_t q = 0; q < n; ++q) r.head.pair[q] = pairs[r.begin + q];
    }
  }
  // Sets the target of pair q of s's list.
  void set_target(int s, std::uint32_t q, int target) noexcept {
    state_record& r = states_[static_cast<std::size_t>(s)];
    pairs_[r.begin + q].second = target;
    if constexpr (list_head<C>::present) {
      if (q < 2) r.head.pair[q].second = target;
    }
  }

  std::vector<state_record> states_;
  std::vector<pair_type> pairs_;
  int len_ = 0;
};

}  // namespace tolvex::detail
