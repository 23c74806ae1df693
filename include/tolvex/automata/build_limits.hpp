// The construction budget: caps on what one automaton construction may use.
#pragma once

#include <cstddef>

namespace tolvex {

/// Caps on one automaton construction (of_string, of_list, and the automaton of a retrieval).
/// A construction that would pass either cap stops with std::length_error, having used no more
/// than the caps: the states are counted as they are added, and the bytes are every byte the
/// construction holds at once (state records, pair lists, interned sets, hash table, stack and
/// scratch), charged before each allocation is made. A plain struct; set the fields you need.
///
///   tolvex::build_limits caps;
///   caps.max_bytes = std::size_t{1} << 30;          // allow a 1 GiB construction
///   auto a = tolvex::of_string(4, long_pattern, caps);
struct build_limits {
  /// Most states an automaton may have.
  std::size_t max_states = std::size_t{1} << 24;
  /// Most bytes the construction may hold at once, the automaton it returns included. The
  /// default, 192 MiB, keeps a failing construction's process under 256 MiB.
  std::size_t max_bytes = std::size_t{192} << 20;
};

namespace detail {
using build_limits = tolvex::build_limits;
}  // namespace detail

}  // namespace tolvex
