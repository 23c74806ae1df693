// The automaton store: creating an automaton of a given capacity and filling it state by state,
// pair by pair, with checked accessors to read it back. The reference construction (dfa.hpp) and
// the tests' hand-built automata write through it; the fast construction writes the same layout
// directly (builder_core.hpp), and everything else reads an automaton through its public
// interface (automaton.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "../traits.hpp"
#include "automaton.hpp"

namespace tolvex::detail {

/// The store operations over the bundle T.
template <StringTraits T>
struct store {
  using char_type = typename T::char_type;
  using automaton_type = automaton<char_type>;
  using pair_type = typename automaton_type::pair_type;

  /// A new automaton with room for `capacity` states (empty lists, no otherwise, not final)
  /// and len 0. O(capacity). Throws std::invalid_argument for a negative capacity.
  ///   auto a = DFA::create(3);   // DFA::get(a, 2) is empty, DFA::get(a, 3) throws
  static automaton_type create(int capacity) {
    if (capacity < 0) throw std::invalid_argument("DFA::create: negative capacity");
    automaton_type a;
    a.states_.resize(static_cast<std::size_t>(capacity));
    return a;
  }

  /// Adds a state and returns its number (the old len); doubles the capacity first when it is
  /// full. Amortised O(1).
  static int add_state(automaton_type& a) {
    // The new records are empty: no list, no otherwise, not final. A capacity of 0 stays 0.
    if (static_cast<std::size_t>(a.len_) == a.states_.size()) {
      a.states_.resize(2 * a.states_.size());
    }
    return a.len_++;
  }

  /// Whether (c, t) is in `list`: targets compared first, then characters by plain value
  /// equality (not char_compare).
  static bool mem_tr(const pair_type& p, std::span<const pair_type> list) {
    for (const pair_type& q : list) {
      if (q.second == p.second && q.first == p.first) return true;
    }
    return false;
  }

  /// Puts (c, t) at the front of the list of state s unless an equal pair is there already.
  /// O(list length). Throws std::out_of_range when s is outside the capacity.
  static void add_transition(automaton_type& a, int s, const pair_type& p) {
    check(a, s);
    if (mem_tr(p, a.transitions(s))) return;
    // The slice is rewritten at the end of the pair array with the new pair in front; its old
    // slots stay unused. Only the reference construction and hand-built automata get here,
    // the fast construction lays its slices out once.
    auto& r = a.states_[static_cast<std::size_t>(s)];
    const std::size_t old_begin = r.begin;
    const std::size_t old_end = r.end;
    const std::size_t begin = a.pairs_.size();
    if (begin + (old_end - old_begin) + 1 > UINT32_MAX) {
      throw std::length_error("DFA::add_transition: too many pairs");
    }
    a.pairs_.push_back(p);
    for (std::size_t k = old_begin; k < old_end; ++k) a.pairs_.push_back(a.pairs_[k]);
    r.begin = static_cast<std::uint32_t>(begin);
    r.end = static_cast<std::uint32_t>(a.pairs_.size());
    a.sync_head(s);
  }

  /// Sets the otherwise target of s, replacing any earlier one. Throws std::out_of_range when
  /// s is outside the capacity.
  static void add_otherwise(automaton_type& a, int s, int target) {
    check(a, s);
    a.states_[static_cast<std::size_t>(s)].otherwise = target;
  }

  /// Marks s final. Throws std::out_of_range when s is outside the capacity.
  static void set_final(automaton_type& a, int s) {
    check(a, s);
    a.states_[static_cast<std::size_t>(s)].final = 1;
  }

  // --- Accessors ------------------------------------------------------------------------------

  /// The list of s as stored, front first. Throws std::out_of_range outside the capacity.
  static std::vector<pair_type> get(const automaton_type& a, int s) {
    check(a, s);
    auto list = a.transitions(s);
    return {list.begin(), list.end()};
  }

  /// The otherwise target of s, -1 for none. Throws std::out_of_range outside the capacity.
  static int otherwise(const automaton_type& a, int s) {
    check(a, s);
    return a.states_[static_cast<std::size_t>(s)].otherwise;
  }

  /// Whether s is final. Throws std::out_of_range outside the capacity.
  static bool is_final(const automaton_type& a, int s) {
    check(a, s);
    return a.states_[static_cast<std::size_t>(s)].final != 0;
  }

 private:
  static void check(const automaton_type& a, int s) {
    if (!a.has_state(s)) throw std::out_of_range("automaton: state out of range");
  }
};

}  // namespace tolvex::detail
