// The automaton store, the NDA state sets, and the subset construction: the reference one over
// ordered sets, and the fast one behind of_string, which must build the same automaton.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

using tolvex::testing::ci_traits;
using tolvex::testing::random_below;
using tolvex::testing::random_string;

template <class T>
using I = tolvex::detail::instance<T>;
using B = I<tolvex::byte_string_traits>;
using DFA = B::DFA;
using NDA = B::NDA;
using Pairs = std::vector<std::pair<char, int>>;

template <class T>
std::string dump(const typename I<T>::automaton& a) {
  std::ostringstream out;
  I<T>::debug_print([](std::ostream& o, char c) { o.put(c); }, out, a);
  return out.str();
}

template <class T>
typename I<T>::automaton reference(int limit, const std::string& pattern) {
  return I<T>::DFA::of_nda(I<T>::NDA::make(limit, pattern));
}

// The reference construction with one change: a set is explored only when it is first
// numbered. Polynomial, so it reaches the limits and lengths where the fast builder needs more
// than one word per set, which the re-exploring reference cannot.
template <class T>
typename I<T>::automaton explored_once(int limit, const std::string& pattern) {
  using D = typename I<T>::DFA;
  using Set = typename D::NDAStateSet;
  const auto m = I<T>::NDA::make(limit, pattern);
  auto a = D::create(static_cast<int>(I<T>::NDA::length(m)));
  typename D::StateSetMap cell;
  struct frame {
    int state;
    std::vector<std::pair<std::optional<char>, Set>> next;
    std::size_t pos = 0;
  };
  std::vector<frame> stack;
  auto open = [&](const Set& s, int n) {
    frame f{n, {}, 0};
    for (const auto& x : s) {
      if (I<T>::NDA::is_final(m, x)) D::set_final(a, n);
    }
    D::iterate_transition_set(
        m, s, [&f](std::optional<char> c, const Set& t) { f.next.emplace_back(c, t); });
    stack.push_back(std::move(f));
  };
  const Set start = D::saturate_epsilon(m, Set{{0, 0}});
  open(start, D::get_state(a, cell, start));
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.pos == f.next.size()) {
      stack.pop_back();
      continue;
    }
    const auto [c, next] = f.next[f.pos++];
    const std::size_t before = cell.size();
    const int target = D::get_state(a, cell, next);
    if (c) {
      D::add_transition(a, f.state, {*c, target});
    } else {
      D::add_otherwise(a, f.state, target);
    }
    if (cell.size() != before) open(next, target);
  }
  return a;
}

// --- Store ---------------------------------------------------------------------------------

TEST(Store, CapacityBoundsAndDoubling) {
  auto a = DFA::create(3);
  EXPECT_EQ(a.state_count(), 0);
  for (int s = 0; s < 3; ++s) {
    EXPECT_TRUE(DFA::get(a, s).empty());
    EXPECT_EQ(DFA::otherwise(a, s), -1);
    EXPECT_FALSE(DFA::is_final(a, s));
  }
  for (int s : {3, -1}) {
    EXPECT_THROW(DFA::get(a, s), std::out_of_range);
    EXPECT_THROW(DFA::otherwise(a, s), std::out_of_range);
    EXPECT_THROW(DFA::is_final(a, s), std::out_of_range);
    EXPECT_THROW(DFA::add_transition(a, s, {'a', 0}), std::out_of_range);
    EXPECT_THROW(DFA::add_otherwise(a, s, 0), std::out_of_range);
    EXPECT_THROW(DFA::set_final(a, s), std::out_of_range);
  }
  // States from len to capacity - 1 can be written and read.
  DFA::add_transition(a, 2, {'z', 1});
  DFA::set_final(a, 1);
  for (int expect = 0; expect < 3; ++expect) EXPECT_EQ(DFA::add_state(a), expect);
  EXPECT_THROW(DFA::get(a, 3), std::out_of_range);  // not grown yet
  EXPECT_EQ(DFA::add_state(a), 3);
  EXPECT_EQ(DFA::get(a, 2), (Pairs{{'z', 1}}));
  EXPECT_TRUE(DFA::is_final(a, 1));
  for (int s = 3; s < 6; ++s) {
    EXPECT_TRUE(DFA::get(a, s).empty());
    EXPECT_EQ(DFA::otherwise(a, s), -1);
    EXPECT_FALSE(DFA::is_final(a, s));
  }
  EXPECT_THROW(DFA::get(a, 6), std::out_of_range);
}

TEST(Store, ZeroAndNegativeCapacity) {
  EXPECT_THROW(DFA::create(-1), std::invalid_argument);
  auto a = DFA::create(0);
  for (int expect = 0; expect < 3; ++expect) EXPECT_EQ(DFA::add_state(a), expect);
  EXPECT_THROW(DFA::get(a, 0), std::out_of_range);
}

TEST(Store, TransitionsNewestFirstWithoutDuplicates) {
  auto a = DFA::create(2);
  DFA::add_transition(a, 0, {'c', 1});
  DFA::add_transition(a, 0, {'c', 1});
  EXPECT_EQ(DFA::get(a, 0), (Pairs{{'c', 1}}));
  DFA::add_transition(a, 0, {'c', 0});
  DFA::add_transition(a, 0, {'d', 1});
  EXPECT_EQ(DFA::get(a, 0), (Pairs{{'d', 1}, {'c', 0}, {'c', 1}}));
  DFA::add_otherwise(a, 1, 0);
  DFA::add_otherwise(a, 1, 1);
  EXPECT_EQ(DFA::otherwise(a, 1), 1);
  DFA::set_final(a, 1);
  DFA::set_final(a, 1);
  EXPECT_TRUE(DFA::is_final(a, 1));
  // The duplicate test is plain equality, whatever the bundle's char_compare says.
  using CiDFA = I<ci_traits>::DFA;
  auto b = CiDFA::create(1);
  CiDFA::add_transition(b, 0, {'a', 0});
  CiDFA::add_transition(b, 0, {'A', 0});
  EXPECT_EQ(CiDFA::get(b, 0), (Pairs{{'A', 0}, {'a', 0}}));
}

// --- State sets ----------------------------------------------------------------------------

TEST(StateSets, SaturationCharactersAndText) {
  using Set = DFA::NDAStateSet;
  const auto xy = NDA::make(1, "xy");
  const Set start = DFA::saturate_epsilon(xy, Set{{0, 0}});
  EXPECT_EQ(DFA::set_to_string(start), "{(0,0)(1,1)}");
  EXPECT_EQ(DFA::chars_from_set(xy, start), (std::vector<char>{'y', 'x'}));  // met last first
  EXPECT_EQ(DFA::set_to_string(DFA::saturate_epsilon(xy, Set{{1, 0}})), "{(1,0)(2,1)}");
  EXPECT_EQ(DFA::saturate_epsilon(xy, start), start);
  EXPECT_TRUE(DFA::chars_from_set(xy, Set{{2, 0}, {2, 1}}).empty());  // the last row

  EXPECT_EQ(DFA::set_to_string(Set{}), "{}");
  EXPECT_TRUE(DFA::saturate_epsilon(xy, Set{}).empty());
  EXPECT_TRUE(DFA::chars_from_set(xy, Set{}).empty());

  const auto xx = NDA::make(1, "xx");
  EXPECT_EQ(DFA::chars_from_set(xx, Set{{0, 0}, {1, 1}}), (std::vector<char>{'x'}));
  const auto abc = NDA::make(0, "abc");  // no Epsilon at limit 0
  EXPECT_EQ(DFA::saturate_epsilon(abc, Set{{0, 0}, {2, 0}}), (Set{{0, 0}, {2, 0}}));
  // Characters equal under char_compare count once: the first one met stays.
  using CiDFA = I<ci_traits>::DFA;
  const auto xX = I<ci_traits>::NDA::make(1, "xX");
  EXPECT_EQ(CiDFA::chars_from_set(xX, CiDFA::NDAStateSet{{0, 0}, {1, 1}}),
            (std::vector<char>{'x'}));
  EXPECT_THROW(DFA::saturate_epsilon(NDA::make(-1, "x"), Set{{0, 0}}), std::out_of_range);
}

// --- Subset construction -------------------------------------------------------------------

using Builder = B::automaton (*)(int, const std::string&);
const std::pair<const char*, Builder> kBuilders[] = {
    {"fast", [](int k, const std::string& p) { return B::of_string(k, p); }},
    {"reference",
     [](int k, const std::string& p) { return reference<tolvex::byte_string_traits>(k, p); }},
};

TEST(SubsetConstruction, KnownAutomata) {
  struct row {
    int limit;
    std::string pattern;
    std::string dump;
  };
  const std::vector<row> cases = {
      {0, "", "automaton of 1 states\n  success 0\n"},
      {2, "",
       "automaton of 3 states\n  success 0\n  0 --*--> 1\n  success 1\n  1 --*--> 2\n"
       "  success 2\n"},
      {0, "xyz", "automaton of 4 states\n  0 --x--> 1\n  1 --y--> 2\n  2 --z--> 3\n  success 3\n"},
      {1, "xy",
       "automaton of 8 states\n"
       "  0 --x--> 4\n  0 --y--> 1\n  0 --*--> 7\n"
       "  success 1\n  1 --x--> 3\n  1 --y--> 2\n"
       "  success 2\n"
       "  3 --y--> 2\n"
       "  success 4\n  4 --x--> 6\n  4 --y--> 5\n  4 --*--> 6\n"
       "  success 5\n  5 --y--> 2\n  5 --*--> 2\n"
       "  success 6\n  6 --y--> 2\n"
       "  7 --x--> 3\n  7 --y--> 2\n"},
  };
  for (const auto& [name, build] : kBuilders) {
    for (const row& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.pattern + " at " + std::to_string(c.limit));
      EXPECT_EQ(dump<tolvex::byte_string_traits>(build(c.limit, c.pattern)), c.dump);
    }
    const auto xx = build(1, "xx");
    EXPECT_EQ(xx.state_count(), 6);
    EXPECT_EQ(DFA::get(xx, 0), (Pairs{{'x', 1}}));
    EXPECT_EQ(DFA::otherwise(xx, 0), 5);
    EXPECT_TRUE(DFA::is_final(xx, 3));
    EXPECT_TRUE(DFA::get(xx, 3).empty());
    EXPECT_EQ(DFA::otherwise(xx, 3), -1);
    EXPECT_EQ(build(1, "abcd").state_count(), 16);
    EXPECT_EQ(build(2, "abcd").state_count(), 42);
    EXPECT_THROW(build(-1, "ab"), std::out_of_range);
    EXPECT_THROW(build(-2, "ab"), std::invalid_argument);
  }
  EXPECT_EQ(B::of_string(2, "abcdefgh").state_count(), 106);
  EXPECT_EQ(B::of_string(3, "abcdefgh").state_count(), 328);
}

// The store keeps its capacity semantics in built automata: room for n + 1 states, doubled
// until the states fit.
TEST(SubsetConstruction, CapacityAsTheStoreGrowsIt) {
  const auto a = B::of_string(1, "x");  // 4 states: capacity 2, then 4
  EXPECT_NO_THROW(DFA::get(a, 3));
  EXPECT_THROW(DFA::get(a, 4), std::out_of_range);
  const auto b = B::of_string(1, "xy");  // 8 states: 3, 6, 12
  EXPECT_TRUE(DFA::get(b, 11).empty());
  EXPECT_THROW(DFA::get(b, 12), std::out_of_range);
}

template <class T>
void expect_same_as_reference(std::uint64_t seed, std::string_view alphabet) {
  std::mt19937_64 rng(seed);
  for (int limit = 0; limit <= 3; ++limit) {
    const std::size_t max_len = limit == 3 ? 6 : 8;
    for (int round = 0; round < 60; ++round) {
      // Small alphabets, so that patterns repeat characters.
      const std::size_t letters = 1 + random_below(rng, alphabet.size());
      const std::string p =
          random_string(rng, random_below(rng, max_len + 1), alphabet.substr(0, letters));
      SCOPED_TRACE(p + " at " + std::to_string(limit));
      ASSERT_EQ(dump<T>(I<T>::of_string(limit, p)), dump<T>(reference<T>(limit, p)));
    }
  }
}

TEST(SubsetConstruction, FastEqualsReference) {
  expect_same_as_reference<tolvex::byte_string_traits>(1, "abcd");
  expect_same_as_reference<ci_traits>(2, "aAbB");
}

// Limits above 3, against the explored-once variant of the reference: sets of one word (limit
// 4, compiled for bytes; larger limits on short patterns, taken at run time) and of two or more.
TEST(SubsetConstruction, WideSetsEqualExploredOnce) {
  struct row {
    int limit;
    std::size_t length;
  };
  // Words per set: (min(2k + 2, n + 1) rows) x (k + 1) bits, in 64-bit words: one word for the
  // first three, two words for the next four, three or four for the rest (with rows wider than
  // a word at limit 64).
  const row cases[] = {{4, 8},  {5, 8},  {6, 5},  {5, 10}, {8, 7},
                       {11, 5}, {70, 0}, {25, 4}, {40, 4}, {64, 1}};
  std::mt19937_64 rng(3);
  for (const row& c : cases) {
    for (int round = 0; round < 2; ++round) {
      const std::string p = random_string(rng, c.length, "abc");
      SCOPED_TRACE(p + " at " + std::to_string(c.limit));
      const std::string expected =
          dump<tolvex::byte_string_traits>(explored_once<tolvex::byte_string_traits>(c.limit, p));
      ASSERT_EQ(dump<tolvex::byte_string_traits>(B::of_string(c.limit, p)), expected);
      if (c.limit == 4) {
        // The keys that hold the set and its first row apart, as patterns of 2^14 characters
        // and more get them.
        ASSERT_EQ(dump<tolvex::byte_string_traits>(
                      tolvex::detail::word_builder<tolvex::byte_string_traits, 4, false>(
                          p.data(), static_cast<int>(p.size()), 4, tolvex::detail::build_limits{})
                          .run()),
                  expected);
      }
    }
  }
  const std::string mixed = "aBAbcC";
  EXPECT_EQ(dump<ci_traits>(I<ci_traits>::of_string(6, mixed)),
            dump<ci_traits>(explored_once<ci_traits>(6, mixed)));
  EXPECT_EQ(dump<ci_traits>(I<ci_traits>::of_string(4, mixed)),
            dump<ci_traits>(explored_once<ci_traits>(4, mixed)));
}

}  // namespace
