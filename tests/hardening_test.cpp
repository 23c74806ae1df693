// Hostile callers (issue 12): value types of any alignment, bundles that break their contract
// (an inconsistent char_compare, a negative length), values and comparisons that throw in the
// middle of a walk, and moved-from objects. Each fault is one table of cases.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "test_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

using tolvex::Index;
using tolvex::testing::random_string;

// --- 1. of_list honours alignof(V) ----------------------------------------------------------

struct alignas(64) line_value {
  // Its alignas(64) puts every value on a 64-byte boundary, so storage that packs values at their
  // size alone would misplace it; get() reads the field, so the walk below touches each value's
  // memory.
  int v = 0;
  line_value() = default;
  explicit line_value(int x) : v(x) {}
  int get() const { return v; }
};
// At 4096 bytes the required alignment is far above what plain operator new guarantees, so storage
// has to over-align on purpose to pass.
struct alignas(4096) page_value {
  int v = 0;
  page_value() = default;
  explicit page_value(int x) : v(x) {}
  int get() const { return v; }
};
// Has no alignas: its alignment is whatever long double needs on the platform, so the suite also
// covers an ordinary, non-forced alignment.
struct long_double_value {
  long double v = 0;
  long_double_value() = default;
  explicit long_double_value(int x) : v(x) {}
  int get() const { return static_cast<int>(v); }
};
#if defined(__SSE__)
// __m128 needs 16-byte alignment, and get() reads it with _mm_load_ps, which requires that
// alignment.
struct m128_value {
  __m128 v;
  m128_value() : v(_mm_setzero_ps()) {}
  explicit m128_value(int x) : v(_mm_set1_ps(static_cast<float>(x))) {}
  // An aligned load: faults on a misaligned value even without a sanitizer.
  int get() const {
    // _mm_set1_ps filled every lane with x, so the low lane that _mm_cvtss_f32 extracts gives back
    // x.
    return static_cast<int>(_mm_cvtss_f32(_mm_load_ps(reinterpret_cast<const float*>(&v))));
  }
};
#endif

// An empty fixture: each type in aligned_types arrives as TypeParam.
template <class V>
class Alignment : public ::testing::Test {};
using aligned_types = ::testing::Types<long_double_value, line_value, page_value
#if defined(__SSE__)
                                       ,
                                       m128_value
#endif
                                       >;
TYPED_TEST_SUITE(Alignment, aligned_types);

TYPED_TEST(Alignment, EveryBulkBuiltValueIsAligned) {
  using V = TypeParam;
  std::mt19937_64 rng(12);
  // One pair, a few pairs and many pairs, so of_list lays out storage of different sizes.
  for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
    std::vector<std::pair<std::string, V>> pairs;
    for (std::size_t i = 0; i < count; ++i) {
      // Key lengths cycle 1 to 6, and the 50 length-1 keys of the 300 case draw from four letters,
      // so duplicate keys are certain.
      pairs.emplace_back(random_string(rng, 1 + i % 6, "abcd"), V(static_cast<int>(i)));
    }
    const auto idx = Index::of_list(pairs);
    std::size_t seen = 0;
    Index::iter(
        [&](const std::string&, const V& v) {
          // The value's address modulo alignof(V) must be 0; the get() after it then reads the
          // value where it lies.
          EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&v) % alignof(V), 0u) << "count " << count;
          (void)v.get();
          ++seen;
        },
        idx);
    // Asks only that the walk reached some value, not one per pair, so the check holds whatever
    // happens to duplicate keys.
    EXPECT_GT(seen, 0u);
    // Values handed out by retrieve are checked too; if no key is within 1 of "abc", the loop does
    // nothing.
    for (const V& v : Index::retrieve(1, idx, "abc")) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&v) % alignof(V), 0u);
    }
  }
}

// --- 2. A char_compare that is not a strict weak order --------------------------------------

// The comparison of the bundle below, chosen per case.
inline thread_local std::function<int(char, char)> bad_compare;

// Sends every char_compare through the thread_local function, so one traits type serves every case
// in the table.
struct bad_order_traits : tolvex::byte_string_traits {
  static int char_compare(char a, char b) { return bad_compare(a, b); }
};

struct bad_order_case {
  const char* name;
  std::function<int(char, char)> compare;
};

std::vector<bad_order_case> bad_orders() {
  // The generator sits behind a shared_ptr so that each copy of the std::function advances the
  // same sequence from seed 3.
  auto rng = std::make_shared<std::mt19937_64>(3);
  return {
      {"always less", [](char, char) { return -1; }},
      {"always greater", [](char, char) { return 1; }},
      {"less unless equal", [](char a, char b) { return a == b ? 0 : -1; }},
      {"random", [rng](char, char) { return static_cast<int>((*rng)() % 3) - 1; }},
      {"cyclic",
       [](char a, char b) {
         // The byte difference taken mod 3 and made non-negative: 'a' against 'b' gives (-1 % 3 +
         // 3) % 3 = 2, so -1; 'b' against 'a' gives 1; 'a' against 'd' gives 0, so unequal bytes
         // compare equal, and a < b < c < a forms a cycle.
         const int d =
             ((static_cast<unsigned char>(a) - static_cast<unsigned char>(b)) % 3 + 3) % 3;
         return d == 0 ? 0 : d == 1 ? 1 : -1;
       }},
      {"equal to all", [](char, char) { return 0; }},
  };
}

TEST(BadOrder, EditDistanceAndIndexStayInBounds) {
  using L = tolvex::Make<bad_order_traits>;
  std::mt19937_64 rng(9);
  for (const auto& c : bad_orders()) {
    // Set before any call, since the traits read bad_compare on every comparison.
    bad_compare = c.compare;
    // Short patterns (insertion sort), 17 to 64 (the one-word sort that overran), the blocked
    // kernel, and more classes than the dense table takes.
    for (const std::size_t m : {5u, 17u, 33u, 64u, 65u, 200u, 700u}) {
      const std::string alphabet = m >= 700 ? tolvex::testing::all_bytes() : "abcdefghijklmnop";
      const std::string p = random_string(rng, m, alphabet);
      // s is 3 longer than p, so the largest edit distance a sane order allows between them is
      // s.size(), the bound checked below.
      const std::string s = random_string(rng, m + 3, alphabet);
      const std::ptrdiff_t d = L::edit_distance(p, s);
      EXPECT_GE(d, 0) << c.name << " m=" << m;
      EXPECT_LE(d, static_cast<std::ptrdiff_t>(s.size())) << c.name << " m=" << m;
      // Reversed arguments, so the pattern and the text swap roles.
      EXPECT_GE(L::edit_distance(s, p), 0) << c.name;
    }
    std::vector<std::pair<std::string, int>> pairs;
    for (int i = 0; i < 100; ++i) pairs.emplace_back(random_string(rng, 1 + i % 7, "abcdef"), i);
    // Results are thrown away: the index, its list, a fuzzy lookup and an automaton match only
    // have to finish under each broken order.
    const auto idx = L::Index::of_list(pairs);
    (void)L::Index::to_list(idx);
    (void)L::Index::retrieve_l(1, idx, "abc");
    (void)L::match_with(L::of_string(2, "abcabc"), "abd");
  }
  // Cleared so that no later code calls a comparison left over from the last case.
  bad_compare = nullptr;
}

// --- 3. A negative length -------------------------------------------------------------------

// Strings that start with '!' report length -5.
struct negative_length_traits : tolvex::byte_string_traits {
  // '!' makes length report -5 while the string actually holds more bytes.
  static std::ptrdiff_t length(const std::string& s) {
    return !s.empty() && s[0] == '!' ? -5 : static_cast<std::ptrdiff_t>(s.size());
  }
};

TEST(NegativeLength, IsAnInvalidArgumentEverywhereALengthIsRead) {
  using L = tolvex::Make<negative_length_traits>;
  const std::string bad = "!abcdefghijklmnopqrstu";
  // The index and automaton are built from valid strings first, so the only bad input in each case
  // is `bad`.
  const auto idx = L::Index::add(L::Index::empty<int>, "abc", 1);
  const auto a = L::of_string(1, "abc");
  // Each entry names one entry point and calls it with `bad` in some position; in "of_list sorted"
  // the bad key comes after "zz", which sorts later, so the check must reach past the first entry
  // of unordered input.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"edit_distance first", [&] { (void)L::edit_distance(bad, "abc"); }},
      {"edit_distance second", [&] { (void)L::edit_distance("abc", bad); }},
      {"edit_distance both", [&] { (void)L::edit_distance(bad, bad + "x"); }},
      {"of_string", [&] { (void)L::of_string(1, bad); }},
      {"of_string limit 0", [&] { (void)L::of_string(0, bad); }},
      {"of_list", [&] { (void)L::of_list(1, std::span<const char>(bad.data(), bad.size())); }},
      {"match_with", [&] { (void)L::match_with(a, bad); }},
      {"add", [&] { (void)L::Index::add(idx, bad, 2); }},
      {"remove", [&] { (void)L::Index::remove(idx, bad); }},
      {"retrieve", [&] { (void)L::Index::retrieve(1, idx, bad); }},
      {"retrieve_l", [&] { (void)L::Index::retrieve_l(1, idx, bad); }},
      {"of_list one pair",
       [&] {
         (void)L::Index::of_list(std::vector<std::pair<std::string, int>>{{bad, 1}});
       }},
      {"of_list sorted",
       [&] {
         (void)L::Index::of_list(std::vector<std::pair<std::string, int>>{{"zz", 1}, {bad, 2}});
       }},
  };
  for (const auto& [name, op] : cases) {
    // A plain failure or any other exception type counts as a miss; the name picks out the case.
    EXPECT_THROW(op(), std::invalid_argument) << name;
  }
}

// --- 4. Strong guarantee of every asking step -----------------------------------------------

// Copies of a value throw while `throw_copies` is set and its id is `bad_id`.
inline thread_local int bad_id = -1;
// How many more copies of the bad_id value throw; each throw takes one away, so a value throws
// that many times in a row and then copies normally.
inline thread_local int throws_left = 0;

struct touchy {
  int id = 0;
  touchy() = default;
  explicit touchy(int i) : id(i) {}
  // id is copied before the check, so the throw decides on the source's id; when it throws, no
  // object is made.
  touchy(const touchy& o) : id(o.id) {
    if (id == bad_id && throws_left > 0) {
      --throws_left;
      throw std::runtime_error("copy");
    }
  }
  // Only copy construction can throw; assignment is the default and never does.
  touchy& operator=(const touchy&) = default;
};

// Iterates s, retrying each step that throws; returns what it yielded and how many throws.
template <class E, class F>
std::vector<std::string> drain(const tolvex::seq<E>& s, F&& show, int& thrown) {
  std::vector<std::string> out;
  auto it = s.begin();
  while (true) {
    // Tested before dereferencing, so an empty sequence yields nothing.
    if (it == s.end()) break;
    out.push_back(show(*it));
    // Retries ++it until it succeeds, assuming a failed increment leaves it on the same element;
    // if it moved, `out` would skip or repeat keys and differ from the clean run.
    for (;;) {
      try {
        ++it;
        break;
      } catch (const std::runtime_error&) {
        ++thrown;
      }
    }
  }
  return out;
}

TEST(StrongGuarantee, ToSeqResumesWhereItWasAfterAValueCopyThrows) {
  // The example: a ab ac ad b enumerate as b a ad ac ab.
  const std::vector<std::string> keys = {"a", "ab", "ac", "ad", "b", "acx", "acy", "bcd"};
  // A default-built index is empty; the eight keys, several extending others, are added one at a
  // time.
  tolvex::index<touchy> idx;
  for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
    idx = Index::add(idx, keys[static_cast<std::size_t>(i)], touchy(i));
  }
  auto show = [](const std::pair<std::string, touchy>& e) { return e.first; };
  int none = 0;
  // bad_id is still -1 here, so no copy throws and `none` stays 0.
  const auto clean = drain(Index::to_seq(idx), show, none);
  ASSERT_EQ(clean.size(), keys.size());
  // Each value in turn throws on its copy (once, then twice); every element but the first is
  // reached by a step that can throw.
  for (int victim = 0; victim < static_cast<int>(keys.size()); ++victim) {
    for (const int times : {1, 2}) {
      // The first element is reached by begin(), which drain does not retry, so its value is left
      // out.
      if (keys[static_cast<std::size_t>(victim)] == clean.front()) continue;
      bad_id = victim;
      throws_left = times;
      int thrown = 0;
      EXPECT_EQ(drain(Index::to_seq(idx), show, thrown), clean)
          << keys[static_cast<std::size_t>(victim)];
      // Each throw is retried and counted once, so the count must equal the throws that were
      // allowed.
      EXPECT_EQ(thrown, times);
      throws_left = 0;
    }
  }
  bad_id = -1;
  // The sequence, spelt out.
  const auto small = Index::of_list(std::vector<std::pair<std::string, touchy>>{
      {"a", touchy(0)}, {"ab", touchy(1)}, {"ac", touchy(2)}, {"ad", touchy(3)}, {"b", touchy(4)}});
  // Id 3 is "ad", third in the sequence b a ad ac ab, so its one throw falls on the second step.
  bad_id = 3;
  throws_left = 1;
  int thrown = 0;
  EXPECT_EQ(drain(Index::to_seq(small), show, thrown),
            (std::vector<std::string>{"b", "a", "ad", "ac", "ab"}));
  EXPECT_EQ(thrown, 1);
  bad_id = -1;
}

// char_compare throws once the countdown reaches zero; below zero it never throws.
inline thread_local long compare_countdown = -1;

// Built on ci_traits, so comparisons stay case-insensitive apart from the planted throw.
struct countdown_traits : tolvex::testing::ci_traits {
  static int char_compare(char a, char b) {
    if (compare_countdown == 0) {
      // Reset before throwing, so each countdown setting causes exactly one throw and the retry
      // runs clean.
      compare_countdown = -1;
      throw std::runtime_error("char_compare");
    }
    if (compare_countdown > 0) --compare_countdown;
    return tolvex::testing::ci_traits::char_compare(a, b);
  }
};

TEST(StrongGuarantee, RetrieveResumesWhereItWasAfterACompareThrows) {
  using L = tolvex::Make<countdown_traits>;
  std::mt19937_64 rng(4);
  std::vector<std::pair<std::string, int>> pairs;
  for (int i = 0; i < 80; ++i) pairs.emplace_back(random_string(rng, 1 + i % 6, "abcd"), i);
  const auto idx = L::Index::of_list(pairs);
  // Each drain of s starts a fresh walk from s.begin(), so every retry repeats the same compares.
  const auto s = L::Index::retrieve(2, idx, "abca");
  auto show = [](int v) { return std::to_string(v); };
  int none = 0;
  const auto clean = drain(s, show, none);
  // More than five hits gives the walk several steps where a throw can land.
  ASSERT_GT(clean.size(), 5u);
  // Every compare of the walk in turn throws; the first element comes from begin(), which is
  // retried as a whole.
  for (long at = 0;; ++at) {
    // at = 0 throws on the first compare of the walk, at = 1 on the second, and so on.
    compare_countdown = at;
    int thrown = 0;
    std::vector<std::string> got;
    for (;;) {
      try {
        // A throw from begin() escapes drain; this loop catches it and runs the whole drain again.
        got = drain(s, show, thrown);
        break;
      } catch (const std::runtime_error&) {
        ++thrown;
      }
    }
    EXPECT_EQ(got, clean) << "throw at compare " << at;
    if (thrown == 0) break;  // the walk takes fewer compares than `at`
  }
  compare_countdown = -1;
}

// --- 5. Moved-from objects ------------------------------------------------------------------

TEST(MovedFrom, AnAutomatonIsEmptyAndAnIteratorIsAtTheEnd) {
  // Renders an automaton as debug_print text, so two automata can be compared as strings.
  auto dump = [](const tolvex::automaton& a) {
    std::ostringstream out;
    tolvex::debug_print(out, a);
    return out.str();
  };
  const std::vector<std::pair<const char*, std::function<tolvex::automaton(tolvex::automaton&)>>>
      moves = {
          {"construct", [](tolvex::automaton& a) { return tolvex::automaton(std::move(a)); }},
          {"assign",
           [](tolvex::automaton& a) {
             // b already holds another automaton, so the move assignment has to replace live
             // state.
             tolvex::automaton b = tolvex::of_string(1, "xyz");
             b = std::move(a);
             return b;
           }},
      };
  for (const auto& [name, move] : moves) {
    tolvex::automaton a = tolvex::of_string(1, "abc");
    const std::string before = dump(a);
    const tolvex::automaton b = move(a);
    EXPECT_EQ(dump(b), before) << name;
    // The moved-from automaton must report 0 states, not keep or share the source's.
    EXPECT_EQ(a.state_count(), 0) << name;
    EXPECT_EQ(dump(a), "automaton of 0 states\n") << name;
    // Assigning a fresh automaton must work on the moved-from object.
    a = tolvex::of_string(0, "q");  // usable again
    EXPECT_TRUE(tolvex::match_with(a, "q"));
  }

  // Two keys, so begin() is on an element and not at the end.
  const auto idx = Index::add(Index::add(Index::empty<int>, "a", 1), "b", 2);
  const auto s = Index::to_seq(idx);
  const std::vector<std::pair<const char*, std::function<void(decltype(s.begin())&)>>> iters = {
      {"construct",
       [](auto& it) {
         auto other(std::move(it));
         // The moved-to iterator takes over the position, so it must not equal a value-initialised
         // iterator.
         EXPECT_FALSE(other == decltype(s.end()){});
       }},
      {"assign",
       [&s](auto& it) {
         // other starts on an element, so the move assignment overwrites a live iterator.
         auto other = s.begin();
         other = std::move(it);
       }},
  };
  for (const auto& [name, move] : iters) {
    auto it = s.begin();
    ASSERT_FALSE(it == s.end());
    move(it);
    // After either move the source must compare equal to end().
    EXPECT_TRUE(it == s.end()) << name;
    ++it;  // still the end
    EXPECT_TRUE(it == s.end()) << name;
  }
}

// --- Values are taken as the index's V ------------------------------------------------------

TEST(AddTakesTheIndexValueType, ConvertibleArgumentsCompile) {
  // The literal "v" is a const char*; add converts it to the index's std::string.
  const auto a = Index::add(tolvex::index<std::string>{}, "k", "v");
  EXPECT_EQ(Index::retrieve_l(0, a, "k"), std::vector<std::string>{"v"});
  const auto b = Index::add(tolvex::index<long>{}, "k", 1);
  EXPECT_EQ(Index::retrieve_l(0, b, "k"), std::vector<long>{1});
  using L = tolvex::Make<tolvex::testing::ci_traits>;
  // The int 2 becomes double; under ci_traits "K" finds "k" at distance 0.
  const auto c = L::Index::add(L::index<double>{}, "k", 2);
  EXPECT_EQ(L::Index::retrieve_l(0, c, "K"), std::vector<double>{2.0});
}

}  // namespace
