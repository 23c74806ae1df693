// Inputs at the edges of what the library takes: megabyte keys and patterns, absurd and negative
// limits, bundles and value types that throw, and every byte value.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

using tolvex::Index;
using tolvex::testing::all_bytes;
using tolvex::testing::random_edits;
using tolvex::testing::random_string;

// --- Megabyte inputs: no operation may recurse per character --------------------------------

TEST(ExtremeInputs, MegabyteKeysPatternsAndStringsAtLimitsZeroAndOne) {
  // The fixed seed makes the megabyte string, and so every check below, the same on each run.
  std::mt19937_64 rng(1);
  const std::string big = random_string(rng, 1'000'000, "abcdefghijklmnopqrstuvwxyz");
  std::string near = big;
  // The middle character becomes 'b' if it was 'a' and 'a' otherwise, so near differs from big by
  // exactly one substitution; a middle 'q', for example, becomes 'a'.
  near[near.size() / 2] = near[near.size() / 2] == 'a' ? 'b' : 'a';

  // Both distances run over a million characters each, which must finish without recursing per
  // character.
  EXPECT_EQ(tolvex::edit_distance(big, near), 1);
  EXPECT_EQ(tolvex::edit_distance(big, big), 0);

  // At limit 0 the automaton takes only big itself, so the one substitution in near is enough to
  // reject it.
  const auto exact = tolvex::of_string(0, big);
  EXPECT_TRUE(tolvex::match_with(exact, big));
  EXPECT_FALSE(tolvex::match_with(exact, near));
  // Limit 1 takes some 4 million states, past the default budget: caps of its own.
  tolvex::build_limits caps;
  // 2^30 bytes, about 1 GiB, lifts this build above the default budget, which the later retrieval
  // at limit 1 still uses.
  caps.max_bytes = std::size_t{1} << 30;
  const auto one = tolvex::of_list(1, std::span<const char>(big.data(), big.size()), caps);
  EXPECT_TRUE(tolvex::match_with(one, near));
  // Dropping the first character is one deletion and fits limit 1; dropping two costs 2 and does
  // not.
  EXPECT_TRUE(tolvex::match_with(one, big.substr(1)));
  EXPECT_FALSE(tolvex::match_with(one, big.substr(2)));

  {
    // The index holds the megabyte key with value 7 and the key "a" with value 1.
    tolvex::index<int> idx = Index::add(Index::empty<int>, big, 7);
    idx = Index::add(idx, "a", 1);
    EXPECT_EQ(Index::retrieve_l(0, idx, big), std::vector<int>{7});
    EXPECT_EQ(tolvex::list_of_seq(Index::retrieve(0, idx, big)), std::vector<int>{7});
    // near is one edit away from big, so limit 0 finds nothing.
    EXPECT_TRUE(Index::retrieve_l(0, idx, near).empty());
    // A retrieval builds its automaton within the default budget, which a megabyte pattern at
    // limit 1 passes.
    EXPECT_THROW(Index::retrieve_l(1, idx, near), std::length_error);
    const auto entries = Index::to_list(idx);
    ASSERT_EQ(entries.size(), 2u);
    // big is longer than "a" and starts with a letter no smaller than 'a', so it sorts above "a"
    // and comes first in decreasing order.
    EXPECT_EQ(entries[0].first, big);  // decreasing key order
    std::size_t seen = 0;
    Index::iter([&](const std::string& k, const int&) { seen += k.size(); }, idx);
    // The visitor sums key lengths: 1,000,000 for big plus 1 for "a".
    EXPECT_EQ(seen, big.size() + 1);
    EXPECT_EQ(tolvex::list_of_seq(Index::to_seq(idx)).size(), 2u);
    // The fold adds the values 7 and 1 to the start value 0, giving 8.
    EXPECT_EQ(
        Index::fold([](int acc, const std::string&, const int& v) { return acc + v; }, 0, idx), 8);
    // remove returns a new version and leaves idx as it was, which the next two checks confirm.
    const auto removed = Index::remove(idx, big);
    EXPECT_EQ(Index::to_list(removed), (std::vector<std::pair<std::string, int>>{{"a", 1}}));
    EXPECT_EQ(Index::to_list(idx).size(), 2u);  // the old version still holds the long key
  }  // releasing both versions frees a million-node chain without recursing

  // A long chain shared by many versions, released in an arbitrary order.
  std::vector<tolvex::index<int>> versions;
  // Each later version adds a prefix of big of length 1 to 7 on top of the previous version, so
  // all of them share the long key's chain.
  versions.push_back(Index::add(Index::empty<int>, big, 0));
  for (int i = 1; i < 8; ++i) versions.push_back(Index::add(versions.back(), big.substr(0, i), i));
  // The oldest version goes first; the rest are released at the end of the test, after the chain
  // has lost its first owner.
  versions.erase(versions.begin());
  // The prefixes are distinct keys, so the newest version still maps the full big to 0.
  EXPECT_EQ(Index::retrieve_l(0, versions.back(), big), std::vector<int>{0});
}

// --- Limits ---------------------------------------------------------------------------------

TEST(ExtremeInputs, AbsurdLimitsFailFastAndLeaveTheProcessHealthy) {
  // The timer checks that absurd limits are refused at once instead of being attempted.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(tolvex::of_string(1'000'000'000, "ab"), std::length_error);
  // 2,147,483,647 is the largest 32-bit int; even with an empty pattern the limit alone is
  // refused.
  EXPECT_THROW(tolvex::of_string(2'147'483'647, ""), std::length_error);
  EXPECT_THROW(Index::retrieve_l(1'000'000'000, Index::add(Index::empty<int>, "ab", 1), "ab"),
               std::length_error);
  // All three refusals together must take under 5 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Still fine afterwards.
  EXPECT_TRUE(tolvex::match_with(tolvex::of_string(2, "kitten"), "sittin"));
}

TEST(ExtremeInputs, NegativeLimitsFailWhereverALimitIsTaken) {
  const auto idx = Index::add(Index::empty<int>, "abc", 1);
  const std::string p = "abc";
  const std::span<const char> chars(p.data(), p.size());
  // A limit of -1 raises out_of_range, while -2 and below raise invalid_argument; every entry
  // point that takes a limit keeps this split.
  EXPECT_THROW(tolvex::of_string(-1, p), std::out_of_range);
  EXPECT_THROW(tolvex::of_list(-1, chars), std::out_of_range);
  EXPECT_THROW(Index::retrieve(-1, idx, p), std::out_of_range);
  EXPECT_THROW(Index::retrieve_l(-1, idx, p), std::out_of_range);
  for (int limit : {-2, -3, -1'000'000}) {
    EXPECT_THROW(tolvex::of_string(limit, p), std::invalid_argument);
    EXPECT_THROW(tolvex::of_list(limit, chars), std::invalid_argument);
    EXPECT_THROW(Index::retrieve(limit, idx, p), std::invalid_argument);
    EXPECT_THROW(Index::retrieve_l(limit, idx, p), std::invalid_argument);
  }
  // The same split holds for an empty pattern.
  EXPECT_THROW(tolvex::of_string(-1, ""), std::out_of_range);
  EXPECT_THROW(tolvex::of_string(-2, ""), std::invalid_argument);
}

// --- Throwing bundles and values --------------------------------------------------------------

// char_compare throws once its budget runs out; a budget below 0 never runs out.
inline thread_local long compare_budget = -1;

// With a budget of n, the first n comparisons pass and comparison n+1 throws; a budget of 0 throws
// on the first.
struct throwing_traits : tolvex::testing::ci_traits {
  static int char_compare(char a, char b) {
    if (compare_budget == 0) throw std::runtime_error("char_compare");
    if (compare_budget > 0) --compare_budget;
    return tolvex::testing::ci_traits::char_compare(a, b);
  }
};

TEST(ExtremeInputs, AThrowingCharCompareReachesTheCallerAndChangesNoIndex) {
  using L = tolvex::Make<throwing_traits>;
  std::mt19937_64 rng(5);
  std::vector<std::pair<std::string, int>> pairs;
  // Keys over "abc" have length 1 to 5, since rng() % 5 gives 0 to 4; duplicate keys can occur.
  for (int i = 0; i < 60; ++i) pairs.emplace_back(random_string(rng, 1 + rng() % 5, "abc"), i);
  const auto idx = L::Index::of_list(pairs);
  const auto before = L::Index::to_list(idx);

  int thrown = 0;
  // Stepping the budget 0, 3, ..., 198 makes the throw land at a different comparison in each
  // operation.
  for (long budget = 0; budget < 200; budget += 3) {
    auto attempt = [&](auto&& op) {
      compare_budget = budget;
      try {
        op();
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "char_compare");
        ++thrown;
      }
      // The budget is reset before the comparison so that the to_list check runs with no throwing
      // comparisons.
      compare_budget = -1;
      EXPECT_EQ(L::Index::to_list(idx), before);
    };
    // Each operation returns a new value that is discarded; only idx is checked.
    attempt([&] { L::Index::add(idx, "abcab", 99); });
    attempt([&] { L::Index::remove(idx, pairs[7].first); });
    attempt([&] { L::Index::of_list(pairs); });
    attempt([&] { L::Index::retrieve_l(1, idx, "abca"); });
    attempt([&] { L::edit_distance("abcabc", "cabcab"); });
    attempt([&] { L::match_with(L::of_string(2, "abcab"), "abcba"); });
  }
  // At least one operation must actually have thrown, or the test exercised nothing.
  EXPECT_GT(thrown, 0);
}

// A value whose copy throws once its budget runs out.
inline thread_local long copy_budget = -1;

// fragile counts both copy construction and copy assignment against copy_budget, so either kind of
// copy can be the one that throws.
struct fragile {
  int v = 0;
  explicit fragile(int x) : v(x) {}
  fragile(const fragile& o) : v(o.v) {
    if (copy_budget == 0) throw std::runtime_error("copy");
    if (copy_budget > 0) --copy_budget;
  }
  fragile& operator=(const fragile& o) {
    if (copy_budget == 0) throw std::runtime_error("copy");
    if (copy_budget > 0) --copy_budget;
    v = o.v;
    return *this;
  }
};

TEST(ExtremeInputs, AThrowingValueCopyReachesTheCallerAndChangesNoIndex) {
  std::vector<std::pair<std::string, fragile>> pairs;
  // The keys are "k0" to "k29" with values 0 to 29.
  for (int i = 0; i < 30; ++i) pairs.emplace_back("k" + std::to_string(i), fragile(i));
  const auto idx = Index::of_list(pairs);
  // The snapshot records plain ints, so the before and after lists compare without copying
  // fragile.
  auto snapshot = [&] {
    std::vector<std::pair<std::string, int>> out;
    Index::iter([&](const std::string& k, const fragile& f) { out.emplace_back(k, f.v); }, idx);
    return out;
  };
  const auto before = snapshot();
  int thrown = 0;
  for (long budget = 0; budget < 40; ++budget) {
    auto attempt = [&](auto&& op) {
      copy_budget = budget;
      try {
        op();
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "copy");
        ++thrown;
      }
      copy_budget = -1;
      EXPECT_EQ(snapshot(), before);
    };
    // "k3" is already a key, so this add replaces its value in the new version only.
    attempt([&] { Index::add(idx, "k3", fragile(100)); });
    attempt([&] { Index::of_list(pairs); });
    attempt([&] { Index::retrieve_l(1, idx, "k1"); });
    attempt([&] { Index::to_list(idx); });
    attempt([&] { tolvex::list_of_seq(Index::to_seq(idx)); });
  }
  EXPECT_GT(thrown, 0);
}

// --- Every byte value -----------------------------------------------------------------------

TEST(ExtremeInputs, AllByteValuesInKeysPatternsAndStrings) {
  const std::string bytes = all_bytes();
  std::mt19937_64 rng(9);
  std::vector<std::pair<std::string, int>> pairs;
  // The keys have length 0 to 4 and may hold any byte, including NUL.
  for (int i = 0; i < 400; ++i) pairs.emplace_back(random_string(rng, rng() % 5, bytes), i);
  pairs.emplace_back(bytes, 1000);                 // one key holding all 256 bytes
  pairs.emplace_back(std::string(3, '\0'), 1001);  // NULs only
  const auto idx = Index::of_list(pairs);
  // The entries serve as a brute-force reference, and their order fixes the order of the expected
  // values.
  const auto entries = tolvex::list_of_seq(Index::to_seq(idx));

  for (int q = 0; q < 60; ++q) {
    // The limit cycles through 0, 1 and 2.
    const int limit = q % 3;
    const std::string p =
        q == 0 ? bytes : random_edits(rng, pairs[rng() % pairs.size()].first, rng() % 3, bytes);
    std::vector<int> expected;
    for (const auto& [k, v] : entries) {
      if (tolvex::edit_distance(k, p) <= limit) expected.push_back(v);
    }
    EXPECT_EQ(Index::retrieve_l(limit, idx, p), expected) << "query " << q;
    const auto a = tolvex::of_string(limit, p);
    for (int s = 0; s < 20; ++s) {
      // Up to 3 edits put some strings within the limit and some beyond it.
      const std::string str = random_edits(rng, p, rng() % 4, bytes);
      EXPECT_EQ(tolvex::match_with(a, str), tolvex::edit_distance(p, str) <= limit);
    }
  }
  // Bytes >= 128 order above ASCII: to_list is in decreasing unsigned byte order.
  const auto two = Index::of_list(std::vector<std::pair<std::string, int>>{
      {std::string(1, '\xe9'), 1}, {"z", 2}, {std::string(1, '\0'), 3}});
  // '\xe9' is 233 as an unsigned byte, above 'z' at 122, which is above NUL at 0, so the keys come
  // out in that order.
  EXPECT_EQ(Index::to_list(two),
            (std::vector<std::pair<std::string, int>>{
                {std::string(1, '\xe9'), 1}, {"z", 2}, {std::string(1, '\0'), 3}}));
}

}  // namespace
