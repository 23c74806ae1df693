// The dictionary on a real word list: ranked search, transpositions, prefixes, nearest and
// exact lookup, each against its baseline in the same run.
//
// Input: TOLVEX_WORD_LIST (Debian's wamerican-insane, 663,473 words), each word mapped to its
// line number; queries from the generator index_bench uses (1,000 dictionary words after 0 to
// k random edits, seeded). Per-query wall-clock times; counters in microseconds.
//   Search/k       search(q, k) (keys and distances, ordered) and Index::retrieve_l(k, q)
//                  (values in walk order) on the same queries, interleaved; counters
//                  median_us, p99_us, retrieve_median_us, retrieve_p99_us and ratio (the
//                  medians' quotient; the target is <= 1.15).
//   Swaps/k        search with transpositions against plain search; ratio (target <= 1.5).
//   Prefix         search(prefix, k = 1) on the first 3 letters of 1,000 dictionary words;
//                  results per query and results_per_s.
//   Nearest        nearest(q, 5) against search(q, d5), d5 the distance of its fifth hit, on
//                  the k = 2 queries; ratio (target <= 2).
//   NearestLong/e/n  nearest(q, n), n = 1 and 5, for "supercalifragilisticexpialidocious" after
//                  e = 3, 5, 10 seeded edits; median_us (target < 50,000) and the n-th distance;
//                  beside it, as a yardstick for a loaded machine, Index::retrieve_l(3, q) on the
//                  same query (retrieve3_median_us; ratio = the medians' quotient).
//   Find           find on every 7th word, against std::unordered_map<std::string, int>::find
//                  on the same keys; ns per lookup and ratio (target <= 2).
//   FindWithMisses the same with every other key changed into a word absent from the list
//                  (one substitution): lookups as a spelling checker makes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

using tolvex::bench::pair_list;
using tolvex::bench::percentile;

const pair_list& word_pairs() {
  static const pair_list pairs = [] {
    pair_list out;
    int line = 0;
    for (std::string& w : tolvex::bench::read_words()) out.emplace_back(std::move(w), line++);
    return out;
  }();
  return pairs;
}

const tolvex::dictionary<int>& word_dictionary() {
  static const tolvex::dictionary<int> d(word_pairs());
  return d;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times f() once, in seconds.
template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return seconds_since(t0);
}

void report(benchmark::State& state, const char* name, const std::vector<double>& samples) {
  state.counters[std::string(name) + "median_us"] = percentile(samples, 0.5) * 1e6;
  state.counters[std::string(name) + "p99_us"] = percentile(samples, 0.99) * 1e6;
}

// search(q, o) against a baseline on the same queries, interleaved.
template <class Baseline>
void compare(benchmark::State& state, const std::vector<std::string>& queries,
             const tolvex::search_options& o, const char* baseline_name, Baseline&& baseline) {
  const auto& d = word_dictionary();
  std::vector<double> mine;
  std::vector<double> base;
  std::size_t results = 0;
  for (auto _ : state) {
    for (const std::string& q : queries) {
      // Whichever runs second finds the trie's top in cache: alternate the order.
      auto run_base = [&] { base.push_back(timed([&] { baseline(q); })); };
      auto run_mine = [&] {
        mine.push_back(timed([&] {
          auto hits = d.search(q, o);
          results += hits.size();
          benchmark::DoNotOptimize(hits);
        }));
      };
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
  report(state, baseline_name, base);
  state.counters["ratio"] = percentile(mine, 0.5) / percentile(base, 0.5);
  state.counters["results"] = static_cast<double>(results) / static_cast<double>(mine.size());
}

void BM_Search(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  const auto queries = tolvex::bench::dictionary_queries(word_pairs(), k);
  const auto& idx = word_dictionary().index();
  tolvex::search_options o;
  o.max_distance = k;
  compare(state, queries, o, "retrieve_", [&](const std::string& q) {
    auto v = tolvex::Index::retrieve_l(k, idx, q);
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK(BM_Search)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Swaps(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  const auto queries = tolvex::bench::dictionary_queries(word_pairs(), k);
  const auto& d = word_dictionary();
  tolvex::search_options o;
  o.max_distance = k;
  o.transpositions = true;
  compare(state, queries, o, "plain_", [&](const std::string& q) {
    auto v = d.search(q, k);
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK(BM_Swaps)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Prefix(benchmark::State& state) {
  const pair_list& pairs = word_pairs();
  if (pairs.empty()) return state.SkipWithError("word list missing");
  std::mt19937_64 rng(3);
  std::vector<std::string> queries;
  while (queries.size() < 1000) {
    const std::string& w = pairs[rng() % pairs.size()].first;
    if (w.size() >= 3) queries.push_back(w.substr(0, 3));
  }
  const auto& d = word_dictionary();
  tolvex::search_options o;
  o.max_distance = 1;
  o.prefix = true;
  std::vector<double> samples;
  std::size_t results = 0;
  double total = 0;
  for (auto _ : state) {
    for (const std::string& q : queries) {
      const double t = timed([&] {
        auto hits = d.search(q, o);
        results += hits.size();
        benchmark::DoNotOptimize(hits);
      });
      samples.push_back(t);
      total += t;
    }
  }
  report(state, "", samples);
  state.counters["results"] = static_cast<double>(results) / static_cast<double>(samples.size());
  state.counters["results_per_s"] = static_cast<double>(results) / total;
}
BENCHMARK(BM_Prefix)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Nearest(benchmark::State& state) {
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  const auto queries = tolvex::bench::dictionary_queries(word_pairs(), 2);
  const auto& d = word_dictionary();
  std::vector<double> mine;
  std::vector<double> base;
  for (auto _ : state) {
    for (const std::string& q : queries) {
      std::vector<tolvex::hit<int>> hits;
      mine.push_back(timed([&] { hits = d.nearest(q, 5); }));
      const int d5 = hits.back().distance;
      base.push_back(timed([&] {
        auto v = d.search(q, d5);
        benchmark::DoNotOptimize(v);
      }));
    }
  }
  report(state, "", mine);
  report(state, "search_d5_", base);
  state.counters["ratio"] = percentile(mine, 0.5) / percentile(base, 0.5);
}
BENCHMARK(BM_Nearest)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NearestLong(benchmark::State& state) {
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  const auto edits = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(1));
  std::mt19937_64 rng(34);
  const std::string q = tolvex::bench::with_edits(rng, "supercalifragilisticexpialidocious", edits);
  const auto& d = word_dictionary();
  std::vector<double> samples;
  std::vector<double> reference;
  int best = 0;
  for (auto _ : state) {
    samples.push_back(timed([&] {
      auto hits = d.nearest(q, n);
      best = hits.back().distance;
      benchmark::DoNotOptimize(hits);
    }));
    reference.push_back(timed([&] {
      auto v = tolvex::Index::retrieve_l(3, d.index(), q);
      benchmark::DoNotOptimize(v);
    }));
  }
  report(state, "", samples);
  report(state, "retrieve3_", reference);
  state.counters["ratio"] = percentile(samples, 0.5) / percentile(reference, 0.5);
  state.counters["nth_distance"] = best;
  state.SetLabel(q);
}
BENCHMARK(BM_NearestLong)
    ->ArgsProduct({{3, 5, 10}, {1, 5}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// find on every 7th word (all hits) or, with misses, on every 7th word with every other one
// changed by a random substitution into a word absent from the list.
void find_case(benchmark::State& state, bool misses) {
  const pair_list& pairs = word_pairs();
  if (pairs.empty()) return state.SkipWithError("word list missing");
  const std::unordered_map<std::string, int> map(pairs.begin(), pairs.end());
  std::vector<std::string> keys;
  std::mt19937_64 rng(9);
  for (std::size_t i = 0; i < pairs.size(); i += 7) {
    std::string k = pairs[i].first;
    if (misses && keys.size() % 2 == 1) {
      for (int tries = 0; map.count(k) != 0; ++tries) {
        if (tries < 50) {
          k[rng() % k.size()] = static_cast<char>('a' + rng() % 26);
        } else {
          k += 'q';  // a short word whose every neighbour is a word
        }
      }
    }
    keys.push_back(std::move(k));
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  const auto& d = word_dictionary();
  long long sum = 0;
  double mine = 0;
  double base = 0;
  std::size_t lookups = 0;
  for (auto _ : state) {
    base += timed([&] {
      for (const std::string& k : keys) {
        const auto it = map.find(k);
        if (it != map.end()) sum += it->second;
      }
    });
    mine += timed([&] {
      for (const std::string& k : keys) {
        if (const int* v = d.find(k)) sum += *v;
      }
    });
    lookups += keys.size();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_find"] = mine / static_cast<double>(lookups) * 1e9;
  state.counters["map_ns_per_find"] = base / static_cast<double>(lookups) * 1e9;
  state.counters["ratio"] = mine / base;
}
void BM_Find(benchmark::State& state) { find_case(state, false); }
BENCHMARK(BM_Find)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_FindWithMisses(benchmark::State& state) { find_case(state, true); }
BENCHMARK(BM_FindWithMisses)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
