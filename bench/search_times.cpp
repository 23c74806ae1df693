// The C++ side of bench/python_bench.py: per-query times of dictionary search on the word list,
// for the Python package's figures to be read as ratios against the same calls made from C++.
//
//   search_times OUT_DIR [ROUNDS]
//
// Writes OUT_DIR/queries_<k>.txt (the 1,000 seeded queries of bench_support.hpp at k = 1, 2,
// one per line) and prints one line per round, engine and k:
//   <engine> <k> <median_us> <mean_us> <hits per query>
// engine "str" is tolvex::utf8::dictionary<int> (what a Python Dictionary with str keys runs),
// "bytes" tolvex::dictionary<int>, both over (word, line number) pairs.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

template <class Dictionary>
void time_queries(const char* engine, const Dictionary& d, int k,
                  const std::vector<std::string>& queries) {
  std::vector<double> times;
  double total = 0;
  std::size_t hits = 0;
  for (const std::string& q : queries) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto found = d.search(q, k);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    hits += found.size();
    times.push_back(s);
    total += s;
  }
  std::printf("%s %d %.3f %.3f %.3f\n", engine, k, tolvex::bench::percentile(times, 0.5) * 1e6,
              total / static_cast<double>(queries.size()) * 1e6,
              static_cast<double>(hits) / static_cast<double>(queries.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_times OUT_DIR [ROUNDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  tolvex::bench::pair_list pairs;
  int line = 0;
  for (std::string& w : tolvex::bench::read_words()) pairs.emplace_back(std::move(w), line++);
  if (pairs.empty()) {
    std::fprintf(stderr, "word list missing: %s\n", tolvex::bench::word_list_path());
    return 1;
  }
  const tolvex::utf8::dictionary<int> text(pairs);
  const tolvex::dictionary<int> bytes(pairs);
  std::vector<std::vector<std::string>> queries;
  for (int k = 1; k <= 2; ++k) {
    queries.push_back(tolvex::bench::dictionary_queries(pairs, k));
    std::ofstream out(dir + "/queries_" + std::to_string(k) + ".txt");
    for (const std::string& q : queries.back()) out << q << '\n';
  }
  for (int r = 0; r < rounds; ++r) {
    for (int k = 1; k <= 2; ++k) {
      time_queries("str", text, k, queries[static_cast<std::size_t>(k - 1)]);
      time_queries("bytes", bytes, k, queries[static_cast<std::size_t>(k - 1)]);
    }
  }
  std::fflush(stdout);
}
