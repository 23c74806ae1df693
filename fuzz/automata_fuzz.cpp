// Matching against the distance: match_with(of_string(k, p), s) must equal
// edit_distance(p, s) <= k for every limit, pattern and string. For short patterns the
// memoised construction's dump must also equal that of the literal, re-exploring one.
//
// Input: the limit (0 to 8), the pattern (at most 12 bytes, 10 from limit 6 on: enough for
// sets of two words from limit 5 on; up to 5 bytes for the literal comparison, whose cost grows
// with the number of paths, fewer at higher limits), then the strings to match, each at most
// 40 bytes. The constructions run within small caps (4,000 states, 2 MiB) so that every input
// stays fast; an input whose automaton would pass them is skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "../tests/test_support.hpp"
#include "fuzz_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

std::string dump(const tolvex::automaton& a) {
  std::ostringstream out;
  tolvex::debug_print(out, a);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 512) return -1;
  tolvex::fuzzing::reader in(data, size);
  const int limit = in.byte() % 9;
  // 11 characters make two-word sets at limit 5, 8 to 10 at limits 6 to 8.
  const std::string pattern = in.string(limit <= 5 ? 12 : 10);
  using ci = tolvex::Make<tolvex::testing::ci_traits>;
  tolvex::build_limits caps;
  caps.max_states = 4'000;
  caps.max_bytes = std::size_t{2} << 20;
  tolvex::automaton a;
  ci::automaton a_ci;
  try {
    a = tolvex::of_string(limit, pattern, caps);
    a_ci = ci::of_string(limit, pattern, caps);
  } catch (const std::length_error&) {
    return 0;
  }
  static constexpr std::size_t literal_up_to[] = {5, 5, 5, 4, 3, 2, 2, 1, 1};
  if (pattern.size() <= literal_up_to[limit]) {
    using full = tolvex::detail::instance<tolvex::byte_string_traits>;
    const auto literal = full::DFA::of_nda(full::NDA::make(limit, pattern));
    if (dump(a) != dump(literal)) std::abort();
  }
  while (!in.empty()) {
    const std::string s = in.string(40);
    const bool expected = tolvex::edit_distance(pattern, s) <= limit;
    if (tolvex::match_with(a, s) != expected) std::abort();
    if (ci::match_with(a_ci, s) != (ci::edit_distance(pattern, s) <= limit)) std::abort();
  }
  return 0;
}
