// The dictionary's ranked searches against the brute force: a dictionary of up to 40 keys over a
// small mixed-case alphabet, then up to 16 queries, each a search under options and a limit
// taken from the input, or a nearest; every answer must be exactly the brute force's (hits,
// distances, order). Patterns are at most 12 bytes, or past 64 (a repeated run in front) so
// that both row walks are taken; limits go to 6, past the automaton's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../tests/dictionary_oracle.hpp"
#include "fuzz_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

std::string read_word(tolvex::fuzzing::reader& in, std::size_t most) {
  static constexpr char alphabet[] = {'a', 'b', 'A', 'B', 'c'};
  const std::size_t len = in.byte() % (most + 1);
  std::string w;
  for (std::size_t i = 0; i < len; ++i) w += alphabet[in.byte() % 5];
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return -1;
  tolvex::fuzzing::reader in(data, size);
  std::map<std::string, int> keys;
  const std::size_t count = in.byte() % 41;
  for (std::size_t i = 0; i < count; ++i) keys[read_word(in, 8)] = static_cast<int>(i);
  const tolvex::dictionary<int> d(
      std::vector<std::pair<std::string, int>>(keys.begin(), keys.end()));
  if (d.size() != keys.size()) std::abort();

  for (int q = 0; q < 16 && !in.empty(); ++q) {
    const std::uint8_t how = in.byte();
    std::string pattern = read_word(in, 12);
    if ((how & 0x80) != 0) pattern.insert(0, 60 + in.byte() % 8, 'a');
    if ((how & 0x40) != 0) {
      const std::size_t n = in.byte() % 8;
      tolvex::search_options o;
      o.max_results = n;
      if (d.nearest(pattern, n) != tolvex::testing::brute_search(keys, pattern, o, true)) {
        std::abort();
      }
      continue;
    }
    tolvex::search_options o;
    o.transpositions = (how & 1) != 0;
    o.prefix = (how & 2) != 0;
    o.ignore_case = (how & 4) != 0;
    o.max_distance = (how >> 3) % 7;
    const std::uint8_t cap = in.byte();
    o.max_results = cap < 128 ? SIZE_MAX : cap % 6;
    if (d.search(pattern, o) != tolvex::testing::brute_search(keys, pattern, o)) std::abort();
  }
  return 0;
}
