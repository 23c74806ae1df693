// The frozen dictionary's queries against brute force (every key scored by the plain table of
// dictionary_oracle.hpp) and against the mutable dictionary, on seeded random dictionaries over
// small alphabets (where keys crowd and every branch of the split is taken) and on 2,000 words
// of the word list; retrieve_l against Index::retrieve_l on the index of the same pairs; exact
// lookup and iteration against std::map.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dictionary_oracle.hpp"
#include "test_support.hpp"
#include "tolvex/frozen/frozen_dictionary.hpp"
#include "tolvex/frozen/frozen_dictionary_impl.hpp"  // test_access, in compiled mode too
#include "tolvex/tolvex.hpp"

namespace {

using tolvex::frozen_dictionary;
using tolvex::search_options;
using tolvex::testing::random_edits;
using tolvex::testing::random_string;
using hit = tolvex::basic_hit<std::string, int>;
using model = std::map<std::string, int>;

using tolvex::testing::brute_search;

std::vector<hit> brute_nearest(const model& keys, const std::string& p, std::size_t n) {
  search_options o;
  o.max_results = n;
  return brute_search(keys, p, o, true);
}

model random_model(std::mt19937_64& rng, std::size_t count, std::size_t max_len,
                   std::string_view alphabet) {
  model m;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t len = tolvex::testing::random_below(rng, max_len + 1);
    m[random_string(rng, len, alphabet)] = static_cast<int>(i);
  }
  return m;
}

frozen_dictionary<int> freeze(const model& m) {
  return frozen_dictionary<int>(std::vector<std::pair<std::string, int>>(m.begin(), m.end()));
}

// Every option combination, at limits 0 to 4, on patterns near keys and random ones; the
// frozen dictionary must answer as the brute force and as the mutable dictionary.
void check_all_options(const model& m, const frozen_dictionary<int>& d, std::mt19937_64& rng,
                       std::string_view alphabet, int patterns) {
  const tolvex::dictionary<int> mutable_twin(m);
  std::vector<std::string> keys;
  for (const auto& e : m) keys.push_back(e.first);
  for (int t = 0; t < patterns; ++t) {
    std::string p = keys.empty() || t % 3 == 0
                        ? random_string(rng, tolvex::testing::random_below(rng, 12), alphabet)
                        : random_edits(rng, keys[tolvex::testing::random_below(rng, keys.size())],
                                       tolvex::testing::random_below(rng, 4), alphabet);
    for (int k = 0; k <= 4; ++k) {
      for (int flags = 0; flags < 8; ++flags) {
        search_options o;
        o.max_distance = k;
        o.transpositions = (flags & 1) != 0;
        o.prefix = (flags & 2) != 0;
        o.ignore_case = (flags & 4) != 0;
        const auto want = brute_search(m, p, o);
        ASSERT_EQ(d.search(p, o), want) << "pattern '" << p << "' k=" << k << " flags=" << flags;
        ASSERT_EQ(mutable_twin.search(p, o), want) << "dictionary, '" << p << "' k=" << k;
        ASSERT_EQ(tolvex::detail::frozen::test_access::search_unsplit(d, p, o), want)
            << "unsplit, pattern '" << p << "' k=" << k << " flags=" << flags;
        if (flags == 0) {
          o.max_results = 3;
          ASSERT_EQ(d.search(p, o), brute_search(m, p, o)) << "max_results, '" << p << "'";
        }
      }
    }
    const std::size_t n = 1 + tolvex::testing::random_below(rng, 6);
    ASSERT_EQ(d.nearest(p, n), brute_nearest(m, p, n)) << "nearest '" << p << "' n=" << n;
    ASSERT_EQ(mutable_twin.nearest(p, n), d.nearest(p, n)) << "nearest '" << p << "' n=" << n;
  }
}

TEST(FrozenSearch, MatchesBruteForceOnSmallAlphabets) {
  struct shape {
    std::size_t count, max_len;
    std::string_view alphabet;
  };
  // Crowded keys over two or three letters, a case-mixed alphabet for folding, long keys.
  for (const shape s : {shape{0, 4, "ab"}, shape{1, 0, "a"}, shape{40, 6, "ab"},
                        shape{150, 8, "abc"}, shape{120, 9, "aAbB"}, shape{60, 20, "abcd"}}) {
    std::mt19937_64 rng(s.count * 7919 + s.max_len);
    const model m = random_model(rng, s.count, s.max_len, s.alphabet);
    const auto d = freeze(m);
    check_all_options(m, d, rng, s.alphabet, 40);
  }
}

std::vector<std::string> sample_words(std::size_t count) {
  std::vector<std::string> words;
#ifdef TOLVEX_WORD_LIST
  std::ifstream in(TOLVEX_WORD_LIST);
  std::vector<std::string> all;
  for (std::string w; std::getline(in, w);) {
    if (!w.empty()) all.push_back(w);
  }
  for (std::size_t i = 0; i < all.size() && words.size() < count; i += all.size() / count + 1) {
    words.push_back(all[i]);
  }
#else
  (void)count;
#endif
  return words;
}

TEST(FrozenSearch, MatchesBruteForceOnWords) {
  const auto words = sample_words(2000);
  if (words.empty()) GTEST_SKIP() << "word list not found";
  model m;
  for (std::size_t i = 0; i < words.size(); ++i) m[words[i]] = static_cast<int>(i);
  const auto d = freeze(m);
  std::mt19937_64 rng(2004);
  for (int t = 0; t < 150; ++t) {
    const std::string& w = words[tolvex::testing::random_below(rng, words.size())];
    const std::string p = random_edits(rng, w, tolvex::testing::random_below(rng, 4), "aeiouyrst'");
    for (int k = 1; k <= 3; ++k) {
      search_options o;
      o.max_distance = k;
      o.transpositions = t % 4 == 1;
      o.ignore_case = t % 4 == 2;
      o.prefix = t % 8 == 3;
      ASSERT_EQ(d.search(p, o), brute_search(m, p, o)) << "'" << p << "' k=" << k;
    }
  }
}

// The split is exact wherever it falls: the forward and backward walks together answer as the
// unsplit walk at every split point of the pattern, also those search() never picks (it picks
// by the pattern's length and the limit) and on patterns it would not split at all.
TEST(FrozenSearch, EverySplitPointMatchesTheUnsplitWalk) {
  std::mt19937_64 rng(616);
  struct shape {
    model keys;
    std::string_view alphabet;
  };
  std::vector<shape> shapes{{random_model(rng, 150, 8, "abc"), "abc"},
                            {random_model(rng, 120, 12, "aAbB"), "aAbB"}};
  const auto words = sample_words(2000);
  if (!words.empty()) {
    model m;
    for (std::size_t i = 0; i < words.size(); ++i) m[words[i]] = static_cast<int>(i);
    shapes.push_back({m, "aeiouyrst'"});
  }
  for (const auto& [m, alphabet] : shapes) {
    const auto d = freeze(m);
    std::vector<std::string> keys;
    for (const auto& e : m) keys.push_back(e.first);
    for (int t = 0; t < 30; ++t) {
      const std::string p =
          t % 5 == 0 ? random_string(rng, 2 + tolvex::testing::random_below(rng, 11), alphabet)
                     : random_edits(rng, keys[tolvex::testing::random_below(rng, keys.size())],
                                    tolvex::testing::random_below(rng, 4), alphabet);
      for (int k = 1; k <= 3; ++k) {
        for (int flags = 0; flags < 3; ++flags) {
          search_options o;
          o.max_distance = k;
          o.transpositions = flags == 1;
          o.ignore_case = flags == 2;
          const auto want = tolvex::detail::frozen::test_access::search_unsplit(d, p, o);
          for (int at = 1; at < static_cast<int>(p.size()); ++at) {
            ASSERT_EQ(tolvex::detail::frozen::test_access::search_split_at(d, p, o, at), want)
                << "'" << p << "' k=" << k << " flags=" << flags << " split after " << at;
          }
        }
      }
    }
  }
}

TEST(FrozenSearch, RetrieveMatchesIndexOrder) {
  std::mt19937_64 rng(16);
  auto words = sample_words(2000);
  std::vector<std::pair<std::vector<std::pair<std::string, int>>, std::string>> cases;
  // A crowded small-alphabet dictionary (keys that are prefixes of keys) and the words.
  const model small = random_model(rng, 200, 7, "abc");
  cases.push_back({{small.begin(), small.end()}, "abc"});
  std::vector<std::pair<std::string, int>> wp;
  for (std::size_t i = 0; i < words.size(); ++i) wp.emplace_back(words[i], static_cast<int>(i));
  if (!wp.empty()) cases.push_back({wp, "aeiourst"});
  for (const auto& [pairs, alphabet] : cases) {
    const frozen_dictionary<int> d(pairs);
    const auto idx = tolvex::Index::of_list(pairs);
    for (int t = 0; t < 60; ++t) {
      const std::string p =
          random_edits(rng, pairs[tolvex::testing::random_below(rng, pairs.size())].first,
                       tolvex::testing::random_below(rng, 3), alphabet);
      for (int k = 0; k <= 3; ++k) {
        ASSERT_EQ(d.retrieve_l(k, p), tolvex::Index::retrieve_l(k, idx, p)) << p << " k=" << k;
      }
    }
  }
}

TEST(FrozenSearch, LookupAndIterationMatchAMap) {
  std::mt19937_64 rng(5);
  model m = random_model(rng, 300, 6, "abc");
  m[""] = -1;
  m[std::string("\0\xff", 2)] = -2;  // NUL and 0xff bytes sort as unsigned
  // Unsorted input with repeated keys: the later value wins.
  std::vector<std::pair<std::string, int>> pairs(m.rbegin(), m.rend());
  pairs.emplace_back("ab", 7);
  pairs.emplace_back("ab", 8);
  m["ab"] = 8;
  const frozen_dictionary<int> d(pairs);
  EXPECT_EQ(d.size(), m.size());
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& [k, v] : d) seen.emplace_back(k, v);
  const std::vector<std::pair<std::string, int>> want(m.begin(), m.end());
  EXPECT_EQ(seen, want);
  for (int t = 0; t < 500; ++t) {
    const std::string k = random_string(rng, tolvex::testing::random_below(rng, 7), "abcd");
    const auto it = m.find(k);
    const int* v = d.find(k);
    ASSERT_EQ(v != nullptr, it != m.end()) << k;
    ASSERT_EQ(d.contains(k), it != m.end()) << k;
    if (v != nullptr) {
      ASSERT_EQ(*v, it->second) << k;
    }
  }
  EXPECT_EQ(*d.find(""), -1);
  // Built from a mutable dictionary's entries.
  const tolvex::dictionary<int> source(pairs);
  const frozen_dictionary<int> from_dictionary(source);
  std::vector<std::pair<std::string, int>> copied;
  for (const auto& [k, v] : from_dictionary) copied.emplace_back(k, v);
  EXPECT_EQ(copied, want);
  EXPECT_THROW((void)d.search("a", -1), std::invalid_argument);
  EXPECT_THROW((void)d.retrieve_l(-2, "a"), std::invalid_argument);
  const frozen_dictionary<int> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_TRUE(none.search("abc", 3).empty());
  EXPECT_TRUE(none.nearest("abc", 3).empty());
}

// Queries borrow their thread's scratch: threads querying one dictionary at once, each with
// queries of different sizes (a large answer, then small ones reusing the grown buffers), get
// the answers of a single thread.
TEST(FrozenSearch, ConcurrentQueriesAgree) {
  std::mt19937_64 rng(4);
  const model m = random_model(rng, 400, 8, "abc");
  const auto d = freeze(m);
  std::vector<std::string> patterns;
  for (int i = 0; i < 40; ++i) {
    patterns.push_back(random_string(rng, tolvex::testing::random_below(rng, 9), "abc"));
  }
  std::vector<std::vector<hit>> want;
  for (const auto& p : patterns) want.push_back(d.search(p, 1 + static_cast<int>(p.size() % 3)));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = (t * 7) % patterns.size(), n = 0; n < patterns.size();
             ++n, i = (i + 1) % patterns.size()) {
          const std::string& p = patterns[i];
          if (d.search(p, 1 + static_cast<int>(p.size() % 3)) != want[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

TEST(FrozenSearch, LargeLimitsAndLongPatterns) {
  // Limits past the band fall back to the plain table; long patterns deepen the band walk.
  std::mt19937_64 rng(77);
  const model m = random_model(rng, 80, 150, "ab");
  const auto d = freeze(m);
  for (const int k : {0, 3, 40, 121, 200}) {
    const std::string p = random_string(rng, 140, "ab");
    search_options o;
    o.max_distance = k;
    ASSERT_EQ(d.search(p, o), brute_search(m, p, o)) << "k=" << k;
  }
  ASSERT_EQ(d.nearest(std::string(300, 'c'), 5), brute_nearest(m, std::string(300, 'c'), 5));
}

}  // namespace
