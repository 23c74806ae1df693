// Inputs shared by the benchmark programs.
#pragma once

#include <algorithm>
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

/// The non-empty lines of the dictionary, each with its line number in the file (from 0);
/// empty when the file is missing.
inline const pair_list& word_pairs() {
  static const pair_list pairs = [] {
    pair_list out;
    std::ifstream in(word_list_path());
    int line = 0;
    for (std::string w; std::getline(in, w); ++line) {
      if (!w.empty()) out.emplace_back(std::move(w), line);
    }
    return out;
  }();
  return pairs;
}

/// The misspellings sit in the shared folder beside the checkout; TOLVEX_MISSPELLINGS_DIR
/// overrides.
inline std::filesystem::path misspellings_dir() {
  if (const char* env = std::getenv("TOLVEX_MISSPELLINGS_DIR")) return env;
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "data" /
         "misspellings";
}

/// The distinct wrong spellings of the test sets ("right: wrong1 wrong2 ..." per line), sorted;
/// empty when they are missing.
inline std::vector<std::string> misspellings() {
  std::set<std::string> wrong;
  for (const char* name : {"spell-testset1.txt", "spell-testset2.txt"}) {
    std::ifstream in(misspellings_dir() / name);
    for (std::string line; std::getline(in, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::istringstream words(line.substr(colon + 1));
      for (std::string w; words >> w;) wrong.insert(w);
    }
  }
  return {wrong.begin(), wrong.end()};
}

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
