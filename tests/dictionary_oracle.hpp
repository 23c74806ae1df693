// The brute force behind the dictionary's tests and fuzzer: the distance of every key by the
// full table of the dynamic programme, then a sort.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tolvex/dictionary.hpp"

namespace tolvex::testing {

/// The ASCII lower-case form of a byte.
inline char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

/// The distance under `o` by the plain dynamic programme over the whole table: with
/// transpositions the optimal-string-alignment step, with prefix the least distance of the
/// pattern to any prefix of the key, with ignore_case both folded first.
inline int brute_distance(std::string p, std::string key, const tolvex::search_options& o) {
  if (o.ignore_case) {
    for (char& c : p) c = fold(c);
    for (char& c : key) c = fold(c);
  }
  const std::size_t m = p.size();
  const std::size_t n = key.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= m; ++i) d[0][i] = static_cast<int>(i);
  for (std::size_t j = 1; j <= n; ++j) {
    d[j][0] = static_cast<int>(j);
    for (std::size_t i = 1; i <= m; ++i) {
      int v = std::min(
          {d[j - 1][i] + 1, d[j][i - 1] + 1, d[j - 1][i - 1] + (key[j - 1] == p[i - 1] ? 0 : 1)});
      if (o.transpositions && i >= 2 && j >= 2 && key[j - 1] == p[i - 2] &&
          key[j - 2] == p[i - 1]) {
        v = std::min(v, d[j - 2][i - 2] + 1);
      }
      d[j][i] = v;
    }
  }
  if (!o.prefix) return d[n][m];
  int best = INT_MAX;
  for (std::size_t j = 0; j <= n; ++j) best = std::min(best, d[j][m]);
  return best;
}

/// Every key within o.max_distance (all keys when `any`), by distance then key (the map's
/// order, which is unsigned byte order), cut to o.max_results.
inline std::vector<hit<int>> brute_search(const std::map<std::string, int>& keys,
                                          const std::string& p, const tolvex::search_options& o,
                                          bool any = false) {
  std::vector<hit<int>> out;
  for (const auto& [k, v] : keys) {
    const int d = brute_distance(p, k, o);
    if (any || d <= o.max_distance) out.push_back({k, v, d});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.distance < b.distance; });
  if (out.size() > o.max_results) out.resize(o.max_results);
  return out;
}

}  // namespace tolvex::testing
