// UTF-8 against bytes: tolvex::utf8 counts code points, tolvex counts bytes; this measures what
// the code points cost.
//
// Cases, every input seeded (std::mt19937_64, fixed seeds):
//   Words       10,000 random pairs of words from TOLVEX_WORD_LIST (Debian's wamerican-insane,
//               which is mostly ASCII): utf8::edit_distance against the byte edit_distance.
//   NonAscii    10,000 pairs whose first word is one of the list's non-ASCII words.
//   Cjk         10,000 pairs of random words of 2-8 code points over a 3,000-code-point
//               alphabet from U+4E00 (three bytes each).
// "per_pair" is the time of one pair.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "tolvex/tolvex.hpp"
#include "tolvex/utf8.hpp"

namespace {

using pair_list = std::vector<std::pair<std::string, std::string>>;

bool has_non_ascii(const std::string& w) {
  for (const char c : w) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

const pair_list& word_pairs() {
  static const pair_list pairs = [] {
    const std::vector<std::string> words = tolvex::bench::read_words();
    pair_list out;
    if (words.empty()) return out;
    std::mt19937_64 rng(20240601);
    for (int k = 0; k < 10000; ++k) {
      out.emplace_back(words[rng() % words.size()], words[rng() % words.size()]);
    }
    return out;
  }();
  return pairs;
}

const pair_list& non_ascii_pairs() {
  static const pair_list pairs = [] {
    const std::vector<std::string> words = tolvex::bench::read_words();
    std::vector<std::string> wide;
    for (const std::string& w : words) {
      if (has_non_ascii(w)) wide.push_back(w);
    }
    pair_list out;
    if (wide.empty()) return out;
    std::mt19937_64 rng(20240602);
    for (int k = 0; k < 10000; ++k) {
      out.emplace_back(wide[rng() % wide.size()], words[rng() % words.size()]);
    }
    return out;
  }();
  return pairs;
}

std::string random_cjk_word(std::mt19937_64& rng) {
  std::u32string w(2 + rng() % 7, U'\0');
  for (char32_t& c : w) c = static_cast<char32_t>(0x4E00 + rng() % 3000);
  return tolvex::utf8::encode(w);
}

const pair_list& cjk_pairs() {
  static const pair_list pairs = [] {
    std::mt19937_64 rng(20240603);
    pair_list out;
    for (int k = 0; k < 10000; ++k) {
      std::string a = random_cjk_word(rng);
      out.emplace_back(std::move(a), random_cjk_word(rng));
    }
    return out;
  }();
  return pairs;
}

template <bool Utf8>
void distances(benchmark::State& state, const pair_list& (*pairs_of)()) {
  const pair_list& pairs = pairs_of();
  if (pairs.empty()) {
    state.SkipWithError("word list not found; install wamerican-insane");
    return;
  }
  for (auto _ : state) {
    std::ptrdiff_t sum = 0;
    for (const auto& [a, b] : pairs) {
      if constexpr (Utf8) {
        sum += tolvex::utf8::edit_distance(a, b);
      } else {
        sum += tolvex::edit_distance(a, b);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_pair"] = benchmark::Counter(
      static_cast<double>(pairs.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

void bytes_distances(benchmark::State& state, const pair_list& (*pairs_of)()) {
  distances<false>(state, pairs_of);
}
void utf8_distances(benchmark::State& state, const pair_list& (*pairs_of)()) {
  distances<true>(state, pairs_of);
}

BENCHMARK_CAPTURE(bytes_distances, Words, word_pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(utf8_distances, Words, word_pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bytes_distances, NonAscii, non_ascii_pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(utf8_distances, NonAscii, non_ascii_pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bytes_distances, Cjk, cjk_pairs)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(utf8_distances, Cjk, cjk_pairs)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
