// Inputs shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tolvex::bench {

/// The dictionary: TOLVEX_WORD_LIST as CMake found it, else Debian's wamerican-insane path.
inline const char* word_list_path() {
#ifdef TOLVEX_WORD_LIST
  return TOLVEX_WORD_LIST;
#else
  return "/usr/share/dict/american-english-insane";
#endif
}

/// The non-empty lines of the dictionary in file order; empty when the file is missing, and
/// the cases that need it then report an error and skip.
inline std::vector<std::string> read_words() {
  std::vector<std::string> words;
  std::ifstream in(word_list_path());
  for (std::string w; std::getline(in, w);) {
    if (!w.empty()) words.push_back(std::move(w));
  }
  return words;
}

/// The dictionary as (word, line number) pairs, the input of both index and dictionary.
using pair_list = std::vector<std::pair<std::string, int>>;

/// s after `edits` random edits (insert, delete, substitute with a lower-case letter).
inline std::string with_edits(std::mt19937_64& rng, std::string s, std::size_t edits) {
  for (std::size_t e = 0; e < edits; ++e) {
    const char c = static_cast<char>('a' + rng() % 26);
    const auto kind = s.empty() ? 0 : rng() % 3;
    if (kind == 0) {
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(rng() % (s.size() + 1)), c);
    } else if (kind == 1) {
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(rng() % s.size()));
    } else {
      s[rng() % s.size()] = c;
    }
  }
  return s;
}

/// 1,000 dictionary words with 0 to k edits each, the same for every run and every program.
inline std::vector<std::string> dictionary_queries(const pair_list& pairs, int k) {
  std::vector<std::string> out;
  if (pairs.empty()) return out;
  std::mt19937_64 rng(1000 + static_cast<unsigned>(k));
  for (int i = 0; i < 1000; ++i) {
    const std::string& w = pairs[rng() % pairs.size()].first;
    out.push_back(with_edits(rng, w, rng() % static_cast<unsigned>(k + 1)));
  }
  return out;
}

/// The q-quantile of the samples (nearest rank).
inline double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

}  // namespace tolvex::bench
