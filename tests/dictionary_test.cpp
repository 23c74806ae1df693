// The dictionary: ranked search and nearest against a brute force over every key, the
// persistent updates against a std::map model, and the string_view forms of the top level.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictionary_oracle.hpp"
#include "test_support.hpp"
#include "tolvex/dictionary_impl.hpp"  // the engines, reached in compiled mode too
#include "tolvex/tolvex.hpp"

namespace {

using tolvex::testing::random_below;
using tolvex::testing::random_string;
using dict = tolvex::dictionary<int>;
using hits = std::vector<tolvex::hit<int>>;
using model = std::map<std::string, int>;
using tolvex::testing::brute_search;
using tolvex::testing::fold;

std::string describe(const std::string& p, const tolvex::search_options& o) {
  return "pattern '" + p + "' k=" + std::to_string(o.max_distance) +
         " max=" + (o.max_results == SIZE_MAX ? "all" : std::to_string(o.max_results)) +
         (o.transpositions ? " swaps" : "") + (o.prefix ? " prefix" : "") +
         (o.ignore_case ? " ignore-case" : "");
}

// search at k = 0 to 4 under every combination of the options, and nearest for n = 1, 5, 50,
// against the brute force, for each pattern.
void expect_as_brute_force(const model& keys, const std::vector<std::string>& patterns) {
  const dict d(keys);
  ASSERT_EQ(d.size(), keys.size());
  for (const std::string& p : patterns) {
    for (int k = 0; k <= 4; ++k) {
      for (int flags = 0; flags < 8; ++flags) {
        for (std::size_t cap : {SIZE_MAX, std::size_t{1}, std::size_t{7}}) {
          tolvex::search_options o;
          o.max_distance = k;
          o.max_results = cap;
          o.transpositions = (flags & 1) != 0;
          o.prefix = (flags & 2) != 0;
          o.ignore_case = (flags & 4) != 0;
          ASSERT_EQ(d.search(p, o), brute_search(keys, p, o)) << describe(p, o);
        }
      }
    }
    for (std::size_t n : {1, 5, 50}) {
      tolvex::search_options o;
      o.max_results = n;
      ASSERT_EQ(d.nearest(p, n), brute_search(keys, p, o, true)) << "nearest " << n << " " << p;
    }
  }
}

TEST(DictionarySearch, RandomDictionariesOverSmallAlphabets) {
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    std::mt19937_64 rng(seed);
    const std::string alphabet = seed % 3 == 0 ? "aAbB" : seed % 3 == 1 ? "ab" : "abcd";
    model keys;
    const std::size_t count = 1 + random_below(rng, 150);
    for (std::size_t i = 0; i < count; ++i) {
      keys[random_string(rng, random_below(rng, 9), alphabet)] = static_cast<int>(i);
    }
    std::vector<std::string> patterns{""};
    for (int i = 0; i < 12; ++i)
      patterns.push_back(random_string(rng, random_below(rng, 9), alphabet));
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_as_brute_force(keys, patterns);
  }
}

TEST(DictionarySearch, WordListSample) {
#ifndef TOLVEX_WORD_LIST
  GTEST_SKIP() << "no word list";
#else
  std::ifstream in(TOLVEX_WORD_LIST);
  std::vector<std::string> all;
  for (std::string w; std::getline(in, w);) {
    if (!w.empty()) all.push_back(w);
  }
  if (all.size() < 2000) GTEST_SKIP() << "word list too short";
  std::mt19937_64 rng(7);
  model keys;
  for (int i = 0; i < 2000; ++i) keys[all[random_below(rng, all.size())]] = i;
  std::vector<std::string> patterns;
  for (int i = 0; i < 6; ++i) {
    std::string w =
        std::next(keys.begin(), static_cast<std::ptrdiff_t>(random_below(rng, keys.size())))->first;
    // one to two random edits, and a swap of two neighbours
    if (w.size() >= 2) std::swap(w[i % (w.size() - 1)], w[i % (w.size() - 1) + 1]);
    if (i % 2 == 0)
      w.insert(w.begin() + static_cast<std::ptrdiff_t>(random_below(rng, w.size() + 1)), 'E');
    patterns.push_back(w);
  }
  expect_as_brute_force(keys, patterns);
#endif
}

// The example at the top of dictionary.hpp.
TEST(DictionarySearch, DocumentedExample) {
  const dict d{{"kitten", 1}, {"sitting", 2}, {"mitten", 3}};
  EXPECT_EQ(d.search("kiten", 2), (hits{{"kitten", 1, 1}, {"mitten", 3, 2}}));
  EXPECT_EQ(d.nearest("sittin", 2), (hits{{"sitting", 2, 1}, {"kitten", 1, 2}}));
  const dict e = d.set("mittens", 4);
  EXPECT_EQ(*e.find("mittens"), 4);
  EXPECT_EQ(d.find("mittens"), nullptr);
  EXPECT_EQ(d.size() + 1, e.size());
}

TEST(DictionarySearch, EdgeCases) {
  const dict d{{"", 0}, {"a", 1}, {"ab", 2}, {"ba", 3}, {"abc", 4}};
  // The empty key and the empty pattern.
  EXPECT_EQ(d.search("", 0), (hits{{"", 0, 0}}));
  EXPECT_EQ(d.search("", 1), (hits{{"", 0, 0}, {"a", 1, 1}}));
  // Ties by key in byte order, distance first.
  EXPECT_EQ(d.search("ab", 1), (hits{{"ab", 2, 0}, {"a", 1, 1}, {"abc", 4, 1}}));
  tolvex::search_options swaps;
  swaps.max_distance = 1;
  swaps.transpositions = true;
  EXPECT_EQ(d.search("ab", swaps), (hits{{"ab", 2, 0}, {"a", 1, 1}, {"abc", 4, 1}, {"ba", 3, 1}}));
  // Nothing wanted, or nothing there.
  tolvex::search_options none;
  none.max_results = 0;
  EXPECT_TRUE(d.search("ab", none).empty());
  EXPECT_TRUE(dict().search("ab", 3).empty());
  EXPECT_TRUE(dict().nearest("ab", 3).empty());
  EXPECT_TRUE(d.nearest("ab", 0).empty());
  EXPECT_THROW((void)d.search("ab", -1), std::invalid_argument);
  // Any limit, however large, under every walk: every key.
  for (int flags = 0; flags < 4; ++flags) {
    tolvex::search_options all;
    all.max_distance = INT_MAX;
    all.transpositions = (flags & 1) != 0;
    all.max_results = (flags & 2) != 0 ? 3 : SIZE_MAX;
    EXPECT_EQ(d.search("ab", all).size(), (flags & 2) != 0 ? 3u : 5u);
    EXPECT_EQ(d.search(std::string(70, 'a'), all).size(), (flags & 2) != 0 ? 3u : 5u);
  }
  // Bytes above 127 order after ASCII; the stored key comes back under ignore_case.
  const dict high{{"\xe9t\xe9", 1}, {"ETE", 2}, {"ete", 3}};
  tolvex::search_options ci;
  ci.max_distance = 2;
  ci.ignore_case = true;
  EXPECT_EQ(high.search("Ete", ci), (hits{{"ETE", 2, 0}, {"ete", 3, 0}, {"\xe9t\xe9", 1, 2}}));
}

// A long pattern far from every key: nearest must answer without a large automaton.
TEST(DictionarySearch, NearestAtLargeDistances) {
  const std::string word = "supercalifragilisticexpialidocious";
  const dict d{{word, 1}, {"super", 2}, {"docious", 3}, {"fragile", 4}};
  const std::string far = "xuperkalifragilistikexpialidotiousness";
  const model keys{{word, 1}, {"super", 2}, {"docious", 3}, {"fragile", 4}};
  for (std::size_t n = 1; n <= 5; ++n) {
    tolvex::search_options o;
    o.max_results = n;
    EXPECT_EQ(d.nearest(far, n), brute_search(keys, far, o, true)) << n;
  }
  EXPECT_EQ(d.search(far, 10), (hits{{word, 1, 8}}));
}

// Nodes know how far their keys reach below them (saturating at 15), and the ranked row walk
// drops subtrees whose keys are all too short for the pattern. Keys of 0 to 40 bytes (past the
// saturation), dictionaries built in bulk and by set and erase (heights recomputed on the
// path, and lowered when the longest key below goes), long and short patterns, with and
// without transpositions.
TEST(DictionarySearch, KeyLengthsBoundTheRowWalk) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 12; ++round) {
    model keys;
    dict d;
    for (int i = 0; i < 80; ++i) {
      std::string k = random_string(rng, random_below(rng, 41), "ab");
      if (random_below(rng, 4) == 0) k = "ab" + std::string(random_below(rng, 30), 'b');
      keys[k] = i;
      d = d.set(k, i);
    }
    for (int i = 0; i < 20; ++i) {  // erase a longest key now and then
      auto longest = std::max_element(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first.size() < b.first.size();
      });
      auto victim = random_below(rng, 2) == 0
                        ? longest
                        : std::next(keys.begin(),
                                    static_cast<std::ptrdiff_t>(random_below(rng, keys.size())));
      d = d.erase(victim->first);
      keys.erase(victim);
    }
    for (const dict& built : {d, dict(keys)}) {
      ASSERT_EQ(built.size(), keys.size());
      // Every node's height is the true one, saturated: computed children first (post-order,
      // on an explicit stack).
      {
        using tolvex::detail::node_header;
        std::map<const node_header*, std::uint32_t> height;
        std::vector<std::pair<const node_header*, bool>> todo{
            {tolvex::detail::index_component<tolvex::byte_string_traits>::root(built.index()),
             false}};
        while (!todo.empty()) {
          const auto [node, done] = todo.back();
          todo.pop_back();
          const std::size_t n = tolvex::detail::node_count(node);
          const auto* kids = tolvex::detail::node_children<int, char>(node, n);
          if (!done) {
            todo.push_back({node, true});
            for (std::size_t i = 0; i < n; ++i) todo.push_back({kids[i], false});
            continue;
          }
          std::uint32_t h = 0;
          for (std::size_t i = 0; i < n; ++i) h = std::max(h, height.at(kids[i]) + 1);
          height[node] = h;
          ASSERT_EQ(tolvex::detail::node_height(node),
                    std::min(h, tolvex::detail::node_height_max));
        }
      }
      for (int t = 0; t < 6; ++t) {
        const std::string p = random_string(rng, random_below(rng, 60), "ab");
        for (std::size_t n : {1, 4}) {
          tolvex::search_options o;
          o.max_results = n;
          ASSERT_EQ(built.nearest(p, n), brute_search(keys, p, o, true)) << p << " n " << n;
        }
        for (int k : {5, 12}) {
          tolvex::search_options o;
          o.max_distance = k;
          o.max_results = t % 2 == 0 ? SIZE_MAX : 3;
          o.transpositions = t % 3 == 0;
          ASSERT_EQ(built.search(p, o), brute_search(keys, p, o)) << describe(p, o);
        }
      }
    }
  }
}

// The two walks with rows of the dynamic programme: the bit-parallel one (patterns up to 64
// bytes) against the plain one, its oracle, under every option and with a shrinking bound; and
// patterns past 64 bytes, which only the plain one takes, against the brute force.
TEST(DictionarySearch, RowWalksAgree) {
  using bytes = tolvex::byte_string_traits;
  using sink = tolvex::detail::hit_sink<bytes, int>;
  using plain = tolvex::detail::dp_search<bytes, int>;
  using fast = tolvex::detail::bit_parallel_search<int>;
  std::mt19937_64 rng(21);
  for (int round = 0; round < 40; ++round) {
    model keys;
    for (int i = 0; i < 60; ++i) keys[random_string(rng, random_below(rng, 10), "abAB")] = i;
    const dict d(keys);
    const auto* root = tolvex::detail::index_component<bytes>::root(d.index());
    std::string p = random_string(rng, random_below(rng, 10), "abab");
    if (round % 4 == 0) p.insert(0, 64, 'a');  // past one word
    for (int flags = 0; flags < 8; ++flags) {
      const plain::options o{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
      for (const auto& [cap, bound] : {std::pair<std::size_t, int>{SIZE_MAX, 3},
                                       {5, plain::unbounded},
                                       {SIZE_MAX, plain::unbounded}}) {
        std::vector<char> chars(p.begin(), p.end());  // the engines take a folded pattern
        if (o.fold) {
          for (char& c : chars) c = fold(c);
        }
        sink want(cap, bound);
        plain(chars, o).run(root, want);
        const auto w = want.take(cap);
        tolvex::search_options so;
        so.max_distance = bound == plain::unbounded ? INT_MAX / 4 : bound;
        so.max_results = cap;
        so.transpositions = o.transpositions;
        so.prefix = o.prefix;
        so.ignore_case = o.fold;
        const hits brute = brute_search(keys, p, so, bound == plain::unbounded);
        ASSERT_EQ(w.size(), brute.size()) << p << " flags " << flags;
        for (std::size_t i = 0; i < w.size(); ++i) {
          ASSERT_EQ(w[i].key, brute[i].key);
          ASSERT_EQ(w[i].dist, brute[i].distance);
        }
        if (!fast::fits(chars.size())) continue;
        sink got(cap, bound);
        fast(chars, o).run(root, got);
        const auto g = got.take(cap);
        ASSERT_EQ(g.size(), w.size()) << p << " flags " << flags;
        for (std::size_t i = 0; i < g.size(); ++i) {
          ASSERT_EQ(g[i].key, w[i].key);
          ASSERT_EQ(g[i].dist, w[i].dist);
        }
      }
    }
  }
}

// Transpositions at limits 0 to 3 run on an automaton made move by move as the walk asks:
// against the plain row walk, its oracle, on keys and patterns rich in swapped neighbours
// (built from a few seeds by swaps and edits), under prefix and case folding.
TEST(DictionarySearch, TranspositionAutomatonAgreesWithRows) {
  using bytes = tolvex::byte_string_traits;
  using sink = tolvex::detail::hit_sink<bytes, int>;
  using plain = tolvex::detail::dp_search<bytes, int>;
  std::mt19937_64 rng(23);
  auto mutate = [&rng](std::string w, int edits) {
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random_below(rng, w.size() + 1);
      switch (random_below(rng, 4)) {
        case 0:
          if (at + 1 < w.size()) std::swap(w[at], w[at + 1]);
          break;
        case 1:
          w.insert(at, 1, "abcAB"[random_below(rng, 5)]);
          break;
        case 2:
          if (at < w.size()) w.erase(at, 1);
          break;
        default:
          if (at < w.size()) w[at] = "abc"[random_below(rng, 3)];
      }
    }
    return w;
  };
  for (int round = 0; round < 30; ++round) {
    const std::string seed = random_string(rng, 1 + random_below(rng, 14), "abc");
    model keys;
    for (int i = 0; i < 120; ++i) keys[mutate(seed, static_cast<int>(random_below(rng, 5)))] = i;
    const dict d(keys);
    const auto* root = tolvex::detail::index_component<bytes>::root(d.index());
    for (int t = 0; t < 4; ++t) {
      const std::string p = t == 0 ? seed : mutate(seed, 1 + t);
      for (int k = 0; k <= 3; ++k) {
        for (int flags = 0; flags < 4; ++flags) {
          const plain::options o{true, (flags & 1) != 0, (flags & 2) != 0};
          std::vector<char> chars(p.begin(), p.end());
          if (o.fold) {
            for (char& c : chars) c = fold(c);
          }
          sink want(SIZE_MAX, k);
          plain(chars, o).run(root, want);
          const auto w = want.take(SIZE_MAX);
          sink got(SIZE_MAX, k);
          tolvex::detail::osa_automaton_search(chars, k, o.prefix, o.fold, root, got);
          const auto g = got.take(SIZE_MAX);
          ASSERT_EQ(g.size(), w.size()) << p << " k " << k << " flags " << flags;
          for (std::size_t i = 0; i < g.size(); ++i) {
            ASSERT_EQ(g[i].key, w[i].key) << p << " k " << k << " flags " << flags;
            ASSERT_EQ(g[i].dist, w[i].dist) << p << " " << g[i].key;
          }
        }
      }
    }
  }
}

// find / contains / size / iteration through a random history of set and erase, every earlier
// version checked again at the end (updates must not disturb them).
TEST(DictionaryUpdates, PersistentHistoryAgainstMapModel) {
  std::mt19937_64 rng(11);
  std::vector<std::pair<dict, model>> versions{{dict(), model()}};
  for (int step = 0; step < 400; ++step) {
    const auto& [d, m] = versions.back();
    const std::string key = random_string(rng, random_below(rng, 5), "abc");
    if (random_below(rng, 3) == 0) {
      model next = m;
      next.erase(key);
      versions.emplace_back(d.erase(key), std::move(next));
    } else {
      model next = m;
      next[key] = step;
      versions.emplace_back(d.set(key, step), std::move(next));
    }
  }
  for (const auto& [d, m] : versions) {
    ASSERT_EQ(d.size(), m.size());
    ASSERT_EQ(d.empty(), m.empty());
    model seen;
    std::string last;
    bool first = true;
    for (const auto& [k, v] : d) {
      ASSERT_TRUE(first || last < k) << "key order";
      first = false;
      last = k;
      seen[k] = v;
    }
    ASSERT_EQ(seen, m);
    for (int len = 0; len <= 4; ++len) {
      for (int i = 0; i < 20; ++i) {
        const std::string key = random_string(rng, static_cast<std::size_t>(len), "abcd");
        const auto it = m.find(key);
        const int* v = d.find(key);
        ASSERT_EQ(v != nullptr, it != m.end()) << key;
        ASSERT_EQ(d.contains(key), it != m.end());
        if (v != nullptr) {
          ASSERT_EQ(*v, it->second);
        }
      }
    }
  }
}

// find looks for an edge byte a word at a time in nodes of up to 8 children and scans wider
// ones: nodes of 1 to 8, 9 and 256 children (the count word of a node past 254), every byte
// value, hits and misses at every position, built in bulk and by set.
TEST(DictionaryUpdates, FindAcrossNodeWidths) {
  for (const std::size_t width : {1, 2, 7, 8, 9, 40, 254, 255, 256}) {
    model keys;
    dict d;
    for (std::size_t i = 0; i < width; ++i) {
      const char b = static_cast<char>(255 - (i * 97) % 256);  // spread over the byte values
      std::string k(1, b);
      keys[k] = static_cast<int>(i);
      keys["x" + k + "y"] = static_cast<int>(i + 1000);
      d = d.set(k, static_cast<int>(i)).set("x" + k + "y", static_cast<int>(i + 1000));
    }
    for (const dict& built : {d, dict(keys)}) {
      for (int c = 0; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        for (const std::string& k : {one, "x" + one, "x" + one + "y", "x" + one + "z"}) {
          const auto it = keys.find(k);
          const int* v = built.find(k);
          if (it == keys.end()) {
            ASSERT_EQ(v, nullptr) << "width " << width << " byte " << c;
          } else {
            ASSERT_NE(v, nullptr) << "width " << width << " byte " << c;
            ASSERT_EQ(*v, it->second);
          }
        }
      }
    }
  }
}

TEST(DictionaryUpdates, ConstructionAndAdoption) {
  // The last value of a repeated key wins; an adopted index is counted and handed back.
  const std::vector<std::pair<std::string, int>> pairs{{"b", 1}, {"a", 2}, {"b", 3}};
  const dict d(pairs);
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(*d.find("b"), 3);
  const dict adopted(d.index());
  EXPECT_EQ(adopted.size(), 2u);
  EXPECT_EQ(tolvex::Index::retrieve_l(0, adopted.index(), "a"), std::vector<int>{2});
  // Erasing an absent key leaves the same dictionary; erasing the last key empties it.
  EXPECT_EQ(d.erase("zz").size(), 2u);
  EXPECT_TRUE(d.erase("a").erase("b").empty());
  EXPECT_EQ(d.erase("a").erase("b").begin(), d.end());
}

// A bundle other than bytes: keys compare without case through char_compare, so "AB" and "ab"
// are one key and distances count case-blind.
TEST(DictionarySearch, GenericBundle) {
  using ci = tolvex::testing::ci_traits;
  using L = tolvex::Make<ci>;
  std::mt19937_64 rng(5);
  std::vector<std::pair<std::string, int>> pairs;
  for (int i = 0; i < 120; ++i)
    pairs.emplace_back(random_string(rng, random_below(rng, 7), "aAbc"), i);
  const tolvex::basic_dictionary<int, ci> d(pairs);
  const auto idx = L::Index::of_list(pairs);
  std::vector<std::pair<std::string, int>> entries;
  L::Index::iter([&](const std::string& k, const int& v) { entries.emplace_back(k, v); }, idx);
  ASSERT_EQ(d.size(), entries.size());
  for (int i = 0; i < 10; ++i) {
    const std::string p = random_string(rng, random_below(rng, 7), "aABc");
    for (int k = 0; k <= 4; ++k) {
      std::vector<tolvex::basic_hit<std::string, int>> want;
      for (const auto& [key, v] : entries) {
        const auto dist = static_cast<int>(L::edit_distance(p, key));
        if (dist <= k) want.push_back({key, v, dist});
      }
      std::stable_sort(want.begin(), want.end(),
                       [](const auto& a, const auto& b) { return a.distance < b.distance; });
      ASSERT_EQ(d.search(p, k), want) << p << " " << k;
      if (!want.empty()) {
        ASSERT_EQ(d.nearest(p, 1).front().distance, want.front().distance);
      }
    }
  }
}

// The string_view forms: literals, std::string and views all compile, unambiguously, and agree.
TEST(StringViewForms, TopLevel) {
  const std::string s = "kitten";
  const std::string_view v = "sitting";
  EXPECT_EQ(tolvex::edit_distance(s, std::string("sitting")), 3);
  EXPECT_EQ(tolvex::edit_distance(s, v), 3);
  EXPECT_EQ(tolvex::edit_distance("kitten", "sitting"), 3);
  EXPECT_EQ(tolvex::edit_distance(v, s), 3);
  const auto a = tolvex::of_string(2, std::string_view("kitten"));
  EXPECT_TRUE(tolvex::match_with(a, "sittin"));
  EXPECT_TRUE(tolvex::match_with(a, std::string_view("kitte")));
  EXPECT_FALSE(tolvex::match_with(a, std::string("sitting")));
  EXPECT_EQ(tolvex::of_string(1, "ab").state_count(),
            tolvex::of_string(1, std::string("ab")).state_count());
  const auto idx = tolvex::Index::of_list(
      std::vector<std::pair<std::string, int>>{{"kitten", 1}, {"sitting", 2}, {"mitten", 3}});
  EXPECT_EQ(tolvex::Index::retrieve_l(1, idx, "kitten"), (std::vector<int>{3, 1}));
  EXPECT_EQ(tolvex::Index::retrieve_l(1, idx, std::string_view("kitten")),
            (std::vector<int>{3, 1}));
  EXPECT_EQ(tolvex::Index::retrieve_l(1, idx, s), (std::vector<int>{3, 1}));
  EXPECT_EQ(tolvex::list_of_seq(tolvex::Index::retrieve(1, idx, v.substr(0, 6))),
            std::vector<int>{2});
  EXPECT_EQ(tolvex::list_of_seq(tolvex::Index::retrieve(1, idx, "mitten")),
            (std::vector<int>{3, 1}));
}

// Final states carry the distance of what they accept: every string's end state against
// edit_distance, over every string of up to 5 letters of a small alphabet.
TEST(AutomatonDistances, FinalStatesCarryTheDistance) {
  using ops = tolvex::detail::construction<tolvex::byte_string_traits>;
  std::mt19937_64 rng(3);
  for (int round = 0; round < 30; ++round) {
    const std::string p = random_string(rng, random_below(rng, 7), "abc");
    const int k = static_cast<int>(random_below(rng, 6));
    const auto a = tolvex::of_string(k, p);
    std::vector<std::string> strings{""};
    for (std::size_t i = 0; i < strings.size() && strings[i].size() < 5; ++i) {
      for (char c : std::string("abcx")) strings.push_back(strings[i] + c);
    }
    for (const std::string& s : strings) {
      int state = 0;
      for (char c : s) {
        if (state >= 0) state = ops::step(a, state, c);
      }
      const auto d = static_cast<int>(tolvex::edit_distance(p, s));
      const int got = state < 0 ? -1 : ops::final_distance(a, state);
      ASSERT_EQ(got, d <= k ? d : -1) << p << " " << k << " " << s;
    }
  }
  // Limits whose sets take more than one word, on strings a few edits from the pattern.
  for (int round = 0; round < 20; ++round) {
    const std::string p = random_string(rng, 10 + random_below(rng, 5), "abc");
    const int k = 5 + static_cast<int>(random_below(rng, 3));
    const auto a = tolvex::of_string(k, p);
    for (int i = 0; i < 200; ++i) {
      std::string s = p;
      for (std::size_t e = random_below(rng, static_cast<std::size_t>(k) + 3); e > 0; --e) {
        const std::size_t at = random_below(rng, s.size() + 1);
        if (at == s.size() || random_below(rng, 2) == 0) {
          s.insert(at, 1, "abc"[random_below(rng, 3)]);
        } else {
          s.erase(at, 1);
        }
      }
      int state = 0;
      for (char c : s) {
        if (state >= 0) state = ops::step(a, state, c);
      }
      const auto d = static_cast<int>(tolvex::edit_distance(p, s));
      const int got = state < 0 ? -1 : ops::final_distance(a, state);
      ASSERT_EQ(got, d <= k ? d : -1) << p << " " << k << " " << s;
    }
  }
}

}  // namespace
