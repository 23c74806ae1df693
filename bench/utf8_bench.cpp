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
//
// The dictionary, on TOLVEX_WORD_LIST (663,473 words, each mapped to its line number) and the
// queries of the byte dictionary's benchmark (1,000 dictionary words after 0 to k random edits,
// seeded; bench_support.hpp). Per-query wall-clock times, counters in microseconds:
//   Search/k        utf8::dictionary::search(q, k) against tolvex::dictionary::search(q, k)
//                   on the same queries, interleaved: median_us, p99_us, bytes_median_us,
//                   bytes_p99_us, ratio of the medians (target <= 1.3).
//   Swaps/k         the same with transpositions.
//   Nearest         nearest(q, 5) on the k = 2 queries, against the byte dictionary's.
//   Memory          bytes per key of utf8::dictionary and of tolvex::dictionary on the list
//                   (allocator statistics around the build): bytes_per_key, bytes_bytes_per_key.
//   CjkSearch/k     utf8::dictionary::search on 100,000 random words of 2-8 code points over a
//                   3,000-code-point alphabet from U+4E00, 1,000 of them after 0 to k random
//                   code-point edits: median_us, p99_us, results per query.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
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

using tolvex::bench::percentile;

const tolvex::bench::pair_list& dictionary_pairs() {
  static const tolvex::bench::pair_list pairs = [] {
    tolvex::bench::pair_list out;
    int line = 0;
    for (std::string& w : tolvex::bench::read_words()) {
      if (tolvex::utf8::is_valid(w)) out.emplace_back(std::move(w), line);
      ++line;
    }
    return out;
  }();
  return pairs;
}

const tolvex::dictionary<int>& byte_dictionary() {
  static const tolvex::dictionary<int> d(dictionary_pairs());
  return d;
}

const tolvex::utf8::dictionary<int>& utf8_dictionary() {
  static const tolvex::utf8::dictionary<int> d(dictionary_pairs());
  return d;
}

template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& s) {
  state.counters[name + "median_us"] = percentile(s, 0.5) * 1e6;
  state.counters[name + "p99_us"] = percentile(s, 0.99) * 1e6;
}

std::size_t allocated_bytes() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// 100,000 random CJK words, and 1,000 queries per k: some of the words after 0 to k random
// code-point edits over the same alphabet.
const tolvex::bench::pair_list& cjk_words() {
  static const tolvex::bench::pair_list words = [] {
    std::mt19937_64 rng(20240604);
    tolvex::bench::pair_list out;
    for (int i = 0; i < 100000; ++i) out.emplace_back(random_cjk_word(rng), i);
    return out;
  }();
  return words;
}

std::vector<std::string> cjk_queries(int k) {
  const auto& words = cjk_words();
  std::mt19937_64 rng(3000 + static_cast<unsigned>(k));
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::u32string w = tolvex::utf8::decode(words[rng() % words.size()].first);
    const auto edits = rng() % static_cast<unsigned>(k + 1);
    for (unsigned e = 0; e < edits; ++e) {
      const auto c = static_cast<char32_t>(0x4E00 + rng() % 3000);
      const auto kind = w.empty() ? 0 : rng() % 3;
      if (kind == 0) {
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(rng() % (w.size() + 1)), c);
      } else if (kind == 1) {
        w.erase(w.begin() + static_cast<std::ptrdiff_t>(rng() % w.size()));
      } else {
        w[rng() % w.size()] = c;
      }
    }
    out.push_back(tolvex::utf8::encode(w));
  }
  return out;
}

// utf8::dictionary against tolvex::dictionary, f(dictionary, query) on the same queries,
// interleaved.
template <class F>
void compare(benchmark::State& state, const std::vector<std::string>& queries, F&& f) {
  const auto& u = utf8_dictionary();
  const auto& b = byte_dictionary();
  std::vector<double> mine;
  std::vector<double> base;
  for (auto _ : state) {
    for (const std::string& q : queries) {
      auto run_base = [&] { base.push_back(timed([&] { benchmark::DoNotOptimize(f(b, q)); })); };
      auto run_mine = [&] { mine.push_back(timed([&] { benchmark::DoNotOptimize(f(u, q)); })); };
      // Whichever runs second finds the trie's top in cache: alternate the order.
      if (mine.size() % 2 == 0) {
        run_base();
        run_mine();
      } else {
        run_mine();
        run_base();
      }
    }
  }
  report(state, "", mine);
  report(state, "bytes_", base);
  state.counters["ratio"] = percentile(mine, 0.5) / percentile(base, 0.5);
}

}  // namespace

void BM_Search(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  if (dictionary_pairs().empty()) return state.SkipWithError("word list missing");
  compare(state, tolvex::bench::dictionary_queries(dictionary_pairs(), k),
          [k](const auto& d, const std::string& q) { return d.search(q, k); });
}
BENCHMARK(BM_Search)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Swaps(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  if (dictionary_pairs().empty()) return state.SkipWithError("word list missing");
  tolvex::search_options o;
  o.max_distance = k;
  o.transpositions = true;
  compare(state, tolvex::bench::dictionary_queries(dictionary_pairs(), k),
          [&o](const auto& d, const std::string& q) { return d.search(q, o); });
}
BENCHMARK(BM_Swaps)->DenseRange(1, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Nearest(benchmark::State& state) {
  if (dictionary_pairs().empty()) return state.SkipWithError("word list missing");
  compare(state, tolvex::bench::dictionary_queries(dictionary_pairs(), 2),
          [](const auto& d, const std::string& q) { return d.nearest(q, 5); });
}
BENCHMARK(BM_Nearest)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory(benchmark::State& state) {
  const auto& pairs = dictionary_pairs();
  if (pairs.empty()) return state.SkipWithError("word list missing");
  std::size_t mine = 0;
  std::size_t base = 0;
  for (auto _ : state) {
    std::size_t before = allocated_bytes();
    {
      const tolvex::utf8::dictionary<int> u(pairs);
      mine = allocated_bytes() - before;
      benchmark::DoNotOptimize(u);
    }
    before = allocated_bytes();
    const tolvex::dictionary<int> b(pairs);
    base = allocated_bytes() - before;
    benchmark::DoNotOptimize(b);
  }
  const auto n = static_cast<double>(pairs.size());
  state.counters["bytes_per_key"] = static_cast<double>(mine) / n;
  state.counters["bytes_bytes_per_key"] = static_cast<double>(base) / n;
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CjkSearch(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  static const tolvex::utf8::dictionary<int> d(cjk_words());
  const auto queries = cjk_queries(k);
  std::vector<double> samples;
  std::size_t results = 0;
  for (auto _ : state) {
    for (const std::string& q : queries) {
      samples.push_back(timed([&] {
        auto hits = d.search(q, k);
        results += hits.size();
        benchmark::DoNotOptimize(hits);
      }));
    }
  }
  report(state, "", samples);
  state.counters["results"] = static_cast<double>(results) / static_cast<double>(samples.size());
}
BENCHMARK(BM_CjkSearch)->DenseRange(1, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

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
