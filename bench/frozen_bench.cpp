// The frozen dictionary against the persistent index on the same words, in the same run.
//
// Input: TOLVEX_WORD_LIST (Debian's wamerican-insane, 663,473 words), each word mapped to its
// line number; the queries of index_bench (1,000 seeded dictionary words after 0 to k random
// edits) and the 658 distinct misspellings of ../shared/data/misspellings. Cases:
//   Search/k/dict, Search/k/misspellings
//                 per query, frozen search(q, k) and Index::retrieve_l(k, q) alternately
//                 (automaton and distances included); counters: median and p99 of each (µs,
//                 thread CPU time), speedup_median and speedup_p99 (index over frozen), hits
//                 per query. Also checks that both found the same number of keys.
//   Retrieve/k/dict  the same for frozen retrieve_l (the index's order) against the index.
//   Build         the dictionary from the sorted pairs; keys_per_s.
//   Memory        bytes of the image per key (everything a query reads: both tries, values,
//                 maps), and the index's allocation per key for comparison.
//   Open          open() of the saved image (mapped) and the first query after it, with the
//                 file's pages dropped from the page cache (posix_fadvise, a cold start), and
//                 open() again with the pages cached.
//   Utf8/k/plain, Utf8/k/ignore_case
//                 utf8::frozen_dictionary against utf8::dictionary (code points) on the words
//                 that are valid UTF-8 and the generated queries that are; the same counters
//                 (index_* are utf8::dictionary's).
//   Random10M/k   10^7 random keys (6-12 letters, and two such words joined by a space, one
//                 in four): build time, bytes per key, and 1,000 queries at k = 1, 2.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

using tolvex::bench::misspellings;
using tolvex::bench::pair_list;
using tolvex::bench::percentile;
using tolvex::bench::word_pairs;

// The generator of index_bench: 1,000 words of `pairs` after 0 to k edits, seeded by k.
std::vector<std::string> queries_of(const pair_list& pairs, int k) {
  return tolvex::bench::dictionary_queries(pairs, k);
}

const pair_list& sorted_pairs() {
  static const pair_list pairs = [] {
    pair_list out = word_pairs();
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }();
  return pairs;
}

const tolvex::index<int>& word_index() {
  static const tolvex::index<int> idx = tolvex::Index::of_list(word_pairs());
  return idx;
}

const tolvex::frozen_dictionary<int>& word_frozen() {
  static const tolvex::frozen_dictionary<int> d(word_pairs());
  return d;
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::size_t allocated_bytes() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

// Times f(q) for every query; CPU seconds per query.
template <class F>
std::vector<double> time_each(const std::vector<std::string>& qs, F&& f) {
  std::vector<double> t;
  t.reserve(qs.size());
  for (const auto& q : qs) {
    const double t0 = thread_seconds();
    f(q);
    t.push_back(thread_seconds() - t0);
  }
  return t;
}

void report(benchmark::State& state, const std::vector<double>& frozen,
            const std::vector<double>& index, double hits, std::size_t queries) {
  state.counters["frozen_median_us"] = percentile(frozen, 0.5) * 1e6;
  state.counters["frozen_p99_us"] = percentile(frozen, 0.99) * 1e6;
  state.counters["index_median_us"] = percentile(index, 0.5) * 1e6;
  state.counters["index_p99_us"] = percentile(index, 0.99) * 1e6;
  state.counters["speedup_median"] = percentile(index, 0.5) / percentile(frozen, 0.5);
  state.counters["speedup_p99"] = percentile(index, 0.99) / percentile(frozen, 0.99);
  state.counters["hits"] = hits / static_cast<double>(queries);
}

void BM_Search(benchmark::State& state, bool real) {
  const int k = static_cast<int>(state.range(0));
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  const auto qs = real ? misspellings() : queries_of(word_pairs(), k);
  if (qs.empty()) return state.SkipWithError("misspellings missing");
  const auto& d = word_frozen();
  const auto& idx = word_index();
  std::vector<double> tf, ti;
  double hits = 0;
  for (auto _ : state) {
    tf.clear();
    ti.clear();
    hits = 0;
    for (const auto& q : qs) {
      double t0 = thread_seconds();
      const auto a = d.search(q, k);
      tf.push_back(thread_seconds() - t0);
      t0 = thread_seconds();
      const auto b = tolvex::Index::retrieve_l(k, idx, q);
      ti.push_back(thread_seconds() - t0);
      if (a.size() != b.size()) return state.SkipWithError("frozen and index disagree");
      hits += static_cast<double>(a.size());
    }
  }
  report(state, tf, ti, hits, qs.size());
}
BENCHMARK_CAPTURE(BM_Search, dict, false)
    ->DenseRange(1, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, misspellings, true)
    ->DenseRange(1, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Retrieve(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  const auto qs = queries_of(word_pairs(), k);
  const auto& d = word_frozen();
  const auto& idx = word_index();
  std::vector<double> tf, ti;
  double hits = 0;
  for (auto _ : state) {
    tf = time_each(qs, [&](const std::string& q) { benchmark::DoNotOptimize(d.retrieve_l(k, q)); });
    ti = time_each(qs, [&](const std::string& q) {
      const auto r = tolvex::Index::retrieve_l(k, idx, q);
      hits += static_cast<double>(r.size());
      benchmark::DoNotOptimize(r);
    });
  }
  report(state, tf, ti, hits, qs.size());
}
BENCHMARK(BM_Retrieve)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Build(benchmark::State& state) {
  const pair_list& pairs = sorted_pairs();
  if (pairs.empty()) return state.SkipWithError("word list missing");
  for (auto _ : state) {
    tolvex::frozen_dictionary<int> d(pairs);
    benchmark::DoNotOptimize(d);
  }
  state.counters["keys_per_s"] = benchmark::Counter(static_cast<double>(pairs.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memory(benchmark::State& state) {
  const pair_list& pairs = word_pairs();
  if (pairs.empty()) return state.SkipWithError("word list missing");
  std::size_t index_bytes = 0;
  for (auto _ : state) {
    const std::size_t before = allocated_bytes();
    auto idx = tolvex::Index::of_list(pairs);
    index_bytes = allocated_bytes() - before;
    benchmark::DoNotOptimize(idx);
  }
  const auto n = static_cast<double>(word_frozen().size());
  state.counters["frozen_bytes_per_key"] = static_cast<double>(word_frozen().bytes().size()) / n;
  state.counters["index_bytes_per_key"] = static_cast<double>(index_bytes) / n;
  state.counters["keys"] = n;
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  const std::string path =
      (std::filesystem::temp_directory_path() / "tolvex_frozen_bench.tfd").string();
  word_frozen().save(path);
  std::vector<double> open_s, first_s, warm_s;
  for (auto _ : state) {
    {  // drop the file's pages: the next open and query start cold
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
    }
    double t0 = wall_seconds();
    const auto d = tolvex::frozen_dictionary<int>::open(path);
    open_s.push_back(wall_seconds() - t0);
    t0 = wall_seconds();
    benchmark::DoNotOptimize(d.search("exampel", 2));
    first_s.push_back(wall_seconds() - t0);
    t0 = wall_seconds();  // again, the pages it touches now cached
    benchmark::DoNotOptimize(tolvex::frozen_dictionary<int>::open(path));
    warm_s.push_back(wall_seconds() - t0);
  }
  std::filesystem::remove(path);
  state.counters["cold_open_us"] = percentile(open_s, 0.5) * 1e6;
  state.counters["cold_first_query_us"] = percentile(first_s, 0.5) * 1e6;
  state.counters["warm_open_us"] = percentile(warm_s, 0.5) * 1e6;
}
BENCHMARK(BM_Open)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_Utf8(benchmark::State& state, bool fold) {
  const int k = static_cast<int>(state.range(0));
  if (word_pairs().empty()) return state.SkipWithError("word list missing");
  pair_list pairs;
  for (const auto& e : word_pairs()) {
    if (tolvex::utf8::is_valid(e.first)) pairs.push_back(e);
  }
  std::vector<std::string> qs;
  for (auto& q : queries_of(pairs, k)) {
    if (tolvex::utf8::is_valid(q)) qs.push_back(std::move(q));
  }
  const tolvex::utf8::dictionary<int> u(pairs);
  const tolvex::utf8::frozen_dictionary<int> f(pairs);
  tolvex::search_options o;
  o.max_distance = k;
  o.ignore_case = fold;
  std::vector<double> tf, tu;
  double hits = 0;
  for (auto _ : state) {
    for (const auto& q : qs) {
      double t0 = thread_seconds();
      const auto a = f.search(q, o);
      tf.push_back(thread_seconds() - t0);
      t0 = thread_seconds();
      const auto b = u.search(q, o);
      tu.push_back(thread_seconds() - t0);
      if (a != b) return state.SkipWithError("frozen and utf8::dictionary disagree");
      hits += static_cast<double>(a.size());
    }
  }
  report(state, tf, tu, hits, qs.size());
}
BENCHMARK_CAPTURE(BM_Utf8, plain, false)
    ->DenseRange(1, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Utf8, ignore_case, true)
    ->DenseRange(1, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 10^7 random keys: lower-case words of 6-12 letters; one in four is two such words joined by
// a space.
const pair_list& random_pairs() {
  static const pair_list pairs = [] {
    pair_list out;
    std::mt19937_64 rng(10'000'000);
    auto word = [&] {
      std::string w(6 + rng() % 7, ' ');
      for (char& c : w) c = static_cast<char>('a' + rng() % 26);
      return w;
    };
    out.reserve(10'000'000);
    for (int i = 0; i < 10'000'000; ++i) {
      std::string k = word();
      if (rng() % 4 == 0) k += ' ' + word();
      out.emplace_back(std::move(k), i);
    }
    return out;
  }();
  return pairs;
}

void BM_Random10M(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const pair_list& pairs = random_pairs();
  double build_s = 0;
  std::vector<double> t;
  std::size_t bytes = 0, keys = 0;
  double hits = 0;
  for (auto _ : state) {
    const double t0 = wall_seconds();
    tolvex::frozen_dictionary<int> d(pairs);
    build_s = wall_seconds() - t0;
    bytes = d.bytes().size();
    keys = d.size();
    const auto qs = queries_of(pairs, k);
    t = time_each(qs, [&](const std::string& q) {
      const auto r = d.search(q, k);
      hits += static_cast<double>(r.size());
    });
  }
  state.counters["build_s"] = build_s;
  state.counters["bytes_per_key"] = static_cast<double>(bytes) / static_cast<double>(keys);
  state.counters["median_us"] = percentile(t, 0.5) * 1e6;
  state.counters["p99_us"] = percentile(t, 0.99) * 1e6;
  state.counters["hits"] = hits / 1000.0;
}
BENCHMARK(BM_Random10M)->DenseRange(1, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
