// utf8::dictionary and utf8::frozen_dictionary against a brute force over code points: every
// hit, distance and order, for every option, on random words mixing 1- to 4-byte code points
// and on the word list's non-ASCII words (the frozen dictionary's split search also against its
// unsplit walk and its plain table); the byte-step compilation of the automaton against the
// distance; and rejected keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"
// The engines and test_access, reached in compiled mode too.
#include "tolvex/frozen/frozen_dictionary_impl.hpp"
#include "tolvex/utf8.hpp"
#include "tolvex/utf8/dictionary_impl.hpp"

namespace {

namespace utf8 = tolvex::utf8;
using tolvex::search_options;
using tolvex::testing::random_below;
using hits = std::vector<tolvex::hit<int>>;

// The distance under `o` in code points, by the whole table of the dynamic programme.
int brute_distance(const std::string& pattern, const std::string& key, const search_options& o) {
  std::u32string p = utf8::decode(pattern);
  std::u32string k = utf8::decode(key);
  if (o.ignore_case) {
    for (char32_t& c : p) c = utf8::fold_case(c);
    for (char32_t& c : k) c = utf8::fold_case(c);
  }
  const std::size_t m = p.size();
  const std::size_t n = k.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= m; ++i) d[0][i] = static_cast<int>(i);
  for (std::size_t j = 1; j <= n; ++j) {
    d[j][0] = static_cast<int>(j);
    for (std::size_t i = 1; i <= m; ++i) {
      int v = std::min(
          {d[j - 1][i] + 1, d[j][i - 1] + 1, d[j - 1][i - 1] + (k[j - 1] == p[i - 1] ? 0 : 1)});
      if (o.transpositions && i >= 2 && j >= 2 && k[j - 1] == p[i - 2] && k[j - 2] == p[i - 1]) {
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

// Every key within o.max_distance (every key when `any`), by distance then key (the map's byte
// order), cut to o.max_results.
hits brute_search(const std::map<std::string, int>& keys, const std::string& p,
                  const search_options& o, bool any = false) {
  hits out;
  for (const auto& [k, v] : keys) {
    const int d = brute_distance(p, k, o);
    if (any || d <= o.max_distance) out.push_back({k, v, d});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.distance < b.distance; });
  if (out.size() > o.max_results) out.resize(o.max_results);
  return out;
}

// One, two, three and four bytes, with case pairs of each width: A/a, É/é, Σ/σ/ς, the Kelvin
// sign (3 bytes) folding to k (1 byte), Ǆ/ǅ/ǆ, Deseret 𐐀/𐐨 (4 bytes); and neighbours that
// share lead bytes.
const std::u32string alphabet =
    U"aAkK\u00e9\u00c9\u00e8\u00df\u03a3\u03c3\u03c2\u212a\u01c4\u01c5\u01c6\u20ac\u20ad\u4e2d"
    U"\U00010400\U00010428\U0001F600";

std::u32string random_word(std::mt19937_64& rng, std::size_t max_len) {
  std::u32string s(random_below(rng, max_len + 1), U'\0');
  for (char32_t& c : s) c = alphabet[random_below(rng, alphabet.size())];
  return s;
}

// s with `edits` random code-point edits.
std::u32string edited(std::mt19937_64& rng, std::u32string s, int edits) {
  for (int e = 0; e < edits; ++e) {
    const std::size_t op = random_below(rng, 3);
    const char32_t c = alphabet[random_below(rng, alphabet.size())];
    if (op == 0 || s.empty()) {
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(random_below(rng, s.size() + 1)), c);
    } else if (op == 1) {
      s.erase(random_below(rng, s.size()), 1);
    } else {
      s[random_below(rng, s.size())] = c;
    }
  }
  return s;
}

// Compares every search option combination at limits 0-3 (and one past the automaton's
// reach), capped and not, and nearest, on the given patterns; the same for the frozen
// dictionary of the same pairs.
void check_against_brute(const std::map<std::string, int>& keys,
                         const std::vector<std::string>& patterns, const std::vector<int>& limits) {
  namespace fz = tolvex::detail::frozen;
  const utf8::dictionary<int> d(keys);
  const utf8::frozen_dictionary<int> f(keys);
  ASSERT_EQ(d.size(), keys.size());
  ASSERT_EQ(f.size(), keys.size());
  for (const std::string& p : patterns) {
    for (const int k : limits) {
      for (int flags = 0; flags < 8; ++flags) {
        for (const std::size_t cap : {SIZE_MAX, std::size_t{3}}) {
          search_options o;
          o.max_distance = k;
          o.transpositions = (flags & 1) != 0;
          o.prefix = (flags & 2) != 0;
          o.ignore_case = (flags & 4) != 0;
          o.max_results = cap;
          const hits want = brute_search(keys, p, o);
          ASSERT_EQ(d.search(p, o), want)
              << "pattern " << p << " k " << k << " flags " << flags << " cap " << cap;
          ASSERT_EQ(f.search(p, o), want)
              << "frozen, pattern " << p << " k " << k << " flags " << flags << " cap " << cap;
          if (cap == SIZE_MAX) {
            ASSERT_EQ(fz::test_access::search_unsplit(f, p, o), want)
                << "frozen unsplit, pattern " << p << " k " << k << " flags " << flags;
            ASSERT_EQ(fz::test_access::search_plain(f, p, o), want)
                << "frozen plain, pattern " << p << " k " << k << " flags " << flags;
          }
        }
      }
    }
    for (const std::size_t n : {std::size_t{1}, std::size_t{4}, keys.size() + 1}) {
      search_options o;
      o.max_results = n;
      const hits want = brute_search(keys, p, o, true);
      ASSERT_EQ(d.nearest(p, n), want) << "pattern " << p << " n " << n;
      ASSERT_EQ(f.nearest(p, n), want) << "frozen, pattern " << p << " n " << n;
    }
  }
}

TEST(Utf8Dictionary, MatchesTheBruteForceOnMixedWidths) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    std::mt19937_64 rng(seed);
    std::map<std::string, int> keys;
    const std::size_t count = seed == 1 ? 20 : 250;
    while (keys.size() < count) {
      keys.emplace(utf8::encode(random_word(rng, 7)), static_cast<int>(keys.size()));
    }
    std::vector<std::string> patterns = {"", "\xf0\x90\x90\x80", "K\u03c2"};
    for (int i = 0; i < 12; ++i) {
      auto it = keys.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(random_below(rng, keys.size())));
      patterns.push_back(utf8::encode(edited(rng, utf8::decode(it->first), i % 3)));
      patterns.push_back(utf8::encode(random_word(rng, 6)));
    }
    check_against_brute(keys, patterns, {0, 1, 2, 3, 6});
    // Iteration is in code-point order; lookups agree.
    const utf8::dictionary<int> d(keys);
    std::u32string last;
    bool first = true;
    for (const auto& [k, v] : d) {
      const std::u32string cps = utf8::decode(k);
      if (!first) {
        EXPECT_LT(last, cps);
      }
      last = cps;
      first = false;
    }
    const utf8::frozen_dictionary<int> f(keys);
    std::vector<std::pair<std::string, int>> frozen_entries;
    for (const auto& [k, v] : f) frozen_entries.emplace_back(k, v);
    EXPECT_EQ(frozen_entries, (std::vector<std::pair<std::string, int>>(d.begin(), d.end())));
    for (const std::string& p : patterns) {
      const int* a = d.find(p);
      const int* b = f.find(p);
      ASSERT_EQ(a == nullptr, b == nullptr) << p;
      if (a != nullptr) {
        EXPECT_EQ(*a, *b);
      }
    }
  }
}

// Patterns past 64 code points: the walk with rows rather than bit vectors, and automata with
// many intermediate states.
TEST(Utf8Dictionary, MatchesTheBruteForceOnLongPatterns) {
  std::mt19937_64 rng(64);
  std::u32string base;
  while (base.size() < 70) base += random_word(rng, 7);
  base.resize(70);
  std::map<std::string, int> keys;
  for (int i = 0; keys.size() < 60; ++i) {
    const std::u32string w = i % 3 == 0 ? random_word(rng, 7) : edited(rng, base, 1 + i % 5);
    keys.emplace(utf8::encode(w), i);
  }
  std::vector<std::string> patterns;
  for (int i = 0; i < 3; ++i) patterns.push_back(utf8::encode(edited(rng, base, 2 * i)));
  check_against_brute(keys, patterns, {1, 3, 6});
}

TEST(Utf8Dictionary, MatchesTheBruteForceOnTheWordListsNonAsciiWords) {
#ifndef TOLVEX_WORD_LIST
  GTEST_SKIP() << "no system word list (Debian: wamerican-insane)";
#else
  std::ifstream in(TOLVEX_WORD_LIST);
  std::map<std::string, int> keys;
  std::string w;
  while (std::getline(in, w)) {
    if (!tolvex::detail::utf8::is_ascii(w)) keys.emplace(w, static_cast<int>(keys.size()));
  }
  ASSERT_GT(keys.size(), 1000u);
  std::mt19937_64 rng(15);
  std::vector<std::string> patterns;
  for (int i = 0; i < 10; ++i) {
    auto it = keys.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(random_below(rng, keys.size())));
    std::u32string p = utf8::decode(it->first);
    // Accents dropped or letters upper-cased, as people type, and edits.
    for (char32_t& c : p) {
      if (i % 2 == 0 && c >= 0xE0 && c <= 0xFC) c = U'e';
      if (i % 3 == 0) c = c < 0x80 && c >= U'a' && c <= U'z' ? c - 32 : c == 0xE9 ? 0xC9 : c;
    }
    patterns.push_back(utf8::encode(edited(rng, p, i % 2)));
  }
  check_against_brute(keys, patterns, {0, 1, 2, 3});
#endif
}

// The byte steps of the compiled automaton, run over the bytes of a string, end in a final
// state exactly when the string is within the limit, and that state carries the distance.
TEST(Utf8Dictionary, ByteStepsOfTheCodePointAutomatonGiveTheDistance) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 300; ++round) {
    const int limit = round % 4;
    const bool fold = round % 2 == 1;
    std::u32string p = random_word(rng, 5);
    if (fold) {
      for (char32_t& c : p) c = utf8::fold_case(c);
    }
    const tolvex::detail::utf8::code_point_step_table t(utf8::code_points::of_string(limit, p), p,
                                                        fold);
    ASSERT_TRUE(t.usable());
    for (int s = 0; s < 40; ++s) {
      std::u32string x = s % 2 == 0 ? random_word(rng, 7) : edited(rng, p, s % 4);
      const std::string bytes = utf8::encode(x);
      int state = t.offset(0);
      for (const char c : bytes) {
        if (state < 0) break;
        state = t.step(state, static_cast<unsigned char>(c));
      }
      if (fold) {
        for (char32_t& c : x) c = utf8::fold_case(c);
      }
      const auto d = static_cast<int>(utf8::edit_distance(utf8::encode(p), utf8::encode(x)));
      const int got = state < 0 ? -1 : t.row_at(state)[t.final_column()] - 1;
      ASSERT_EQ(got, d <= limit ? d : -1) << utf8::encode(p) << " / " << bytes << " at " << limit;
    }
  }
}

TEST(Utf8Dictionary, CountsCodePointsAndFoldsUnicodeCase) {
  const utf8::dictionary<int> d{
      {"\u00fcber", 1},   {"Stra\u00dfe", 2},
      {"caf\u00e9", 3},   {"\u03c3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2", 4},
      {"\u01c6ungla", 5}, {"Kelvin", 6}};
  EXPECT_EQ(d.search("uber", 1), (hits{{"\u00fcber", 1, 1}}));
  EXPECT_EQ(d.search("Strase", 1), (hits{{"Stra\u00dfe", 2, 1}}));
  EXPECT_EQ(d.bytes().search("uber", 1), hits{});  // two bytes apart
  search_options o;
  o.max_distance = 0;
  o.ignore_case = true;
  struct folded {
    const char* pattern;
    int value;
  };
  const std::vector<folded> cases = {
      {"\u00dcBER", 1},                                   // Ü
      {"CAF\u00c9", 3},                                   // É
      {"\u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3", 4},  // final Σ against ς
      {"\u01c4UNGLA", 5},                                 // Ǆ
      {"\u01c5ungla", 5},                                 // ǅ
      {"\u212aELVIN", 6},                                 // the Kelvin sign
  };
  for (const folded& c : cases) {
    const hits h = d.search(c.pattern, o);
    ASSERT_EQ(h.size(), 1u) << c.pattern;
    EXPECT_EQ(h[0].value, c.value) << c.pattern;
  }
  EXPECT_EQ(d.search("STRASSE", o), hits{});  // ß is not ss
  o.prefix = true;
  o.max_distance = 1;
  EXPECT_EQ(d.search("STRAS", o), (hits{{"Stra\u00dfe", 2, 1}}));
}

TEST(Utf8Dictionary, RejectsInvalidUtf8AndStaysUnchanged) {
  const utf8::dictionary<int> d{{"caf\u00e9", 1}, {"na\u00efve", 2}};
  const std::vector<std::pair<std::string, std::size_t>> bad = {
      {"caf\xc3", 3}, {"\xc0\xaf", 0}, {"ab\xed\xa0\x80", 2}, {"\xf5", 0}, {"\xe9t\xe9", 0}};
  for (const auto& c : bad) {
    const std::string& key = c.first;  // (a lambda cannot capture a structured binding in C++20)
    const std::size_t offset = c.second;
    SCOPED_TRACE(testing::PrintToString(key));
    const std::string message = "invalid UTF-8 at byte offset " + std::to_string(offset);
    const auto expect_rejected = [&](auto&& call) {
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), message);
      }
    };
    expect_rejected([&] { (void)d.set(key, 9); });
    expect_rejected([&] { (void)d.erase(key); });
    expect_rejected([&] { (void)d.find(key); });
    expect_rejected([&] { (void)d.search(key, 1); });
    expect_rejected([&] { (void)d.nearest(key, 1); });
    expect_rejected([&] {
      (void)utf8::dictionary<int>(std::vector<std::pair<std::string, int>>{{"ok", 1}, {key, 2}});
    });
    expect_rejected([&] { (void)utf8::dictionary<int>({{"ok", 1}, {key, 2}}); });
    expect_rejected([&] {
      (void)utf8::dictionary<int>(tolvex::dictionary<int>{{key, 1}}.index());
    });
    const utf8::frozen_dictionary<int> f(d);
    expect_rejected([&] { (void)f.find(key); });
    expect_rejected([&] { (void)f.contains(key); });
    expect_rejected([&] { (void)f.search(key, 1); });
    search_options none;
    none.max_results = 0;
    expect_rejected([&] { (void)f.search(key, none); });
    expect_rejected([&] { (void)f.nearest(key, 1); });
    expect_rejected([&] { (void)f.nearest(key, 0); });
    expect_rejected([&] {
      (void)utf8::frozen_dictionary<int>(
          std::vector<std::pair<std::string, int>>{{"ok", 1}, {key, 2}});
    });
  }
  const std::vector<std::pair<std::string, int>> entries(d.begin(), d.end());
  EXPECT_EQ(entries,
            (std::vector<std::pair<std::string, int>>{{"caf\u00e9", 1}, {"na\u00efve", 2}}));
  EXPECT_EQ(d.size(), 2u);
}

}  // namespace
