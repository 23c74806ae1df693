// UTF-8 strings with distances in code points: validation, case folding, edit distance and
// automata, each against a plain code-point oracle.
#include "tolvex/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

namespace utf8 = tolvex::utf8;
using tolvex::testing::random_below;

// The plain dynamic programme over code points.
std::ptrdiff_t oracle_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::ptrdiff_t> prev(b.size() + 1);
  std::vector<std::ptrdiff_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<std::ptrdiff_t>(j);
  for (std::size_t i = 0; i < a.size(); ++i) {
    cur[0] = static_cast<std::ptrdiff_t>(i + 1);
    for (std::size_t j = 0; j < b.size(); ++j) {
      cur[j + 1] = std::min({cur[j] + 1, prev[j + 1] + 1, prev[j] + (a[i] == b[j] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Code points of one, two, three and four bytes, and near neighbours of each, so that random
// words share lead bytes but differ in continuation bytes.
const std::u32string mixed_alphabet = U"ab\u00e9\u00e8\u00df\u20ac\u20ad\u4e2d\U0001F600\U0001F601";

std::u32string random_code_points(std::mt19937_64& rng, std::size_t max_len,
                                  const std::u32string& alphabet) {
  std::u32string s(random_below(rng, max_len + 1), U'\0');
  for (char32_t& c : s) c = alphabet[random_below(rng, alphabet.size())];
  return s;
}

TEST(Utf8Codec, RejectsIllFormedSequencesAtTheirOffset) {
  struct bad_case {
    std::string bytes;
    std::size_t offset;
  };
  const std::vector<bad_case> cases = {
      {"\x80", 0},                  // continuation byte without a lead
      {"ab\xbf", 2},                // the same after ASCII
      {"\xc0\xaf", 0},              // overlong '/'
      {"\xc1\xbf", 0},              // overlong, the other two-byte lead
      {"x\xe0\x80\xaf", 1},         // overlong three-byte form
      {"\xf0\x80\x80\xaf", 0},      // overlong four-byte form
      {"\xed\xa0\x80", 0},          // high surrogate U+D800
      {"ok\xed\xbf\xbf", 2},        // low surrogate U+DFFF
      {"\xf4\x90\x80\x80", 0},      // U+110000, past the last code point
      {"\xf5\x80\x80\x80", 0},      // F5 never occurs
      {"\xff", 0},                  // nor FF
      {"caf\xc3", 3},               // cut short at the end
      {"\xe2\x82", 0},              // a three-byte sequence cut short
      {"\xe2\x82x", 0},             // interrupted by ASCII
      {"\xf0\x9f\x98", 0},          // a four-byte sequence cut short
      {"\xc3\xa9\xc3\xa9\xc3", 4},  // after two good ones
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(tolvex::detail::utf8::valid_prefix(c.bytes), c.offset);
    const std::string message = "invalid UTF-8 at byte offset " + std::to_string(c.offset);
    const auto expect_rejected = [&](auto&& call) {
      try {
        call();
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), message);
      }
    };
    expect_rejected([&] { (void)utf8::decode(c.bytes); });
    expect_rejected([&] { (void)utf8::edit_distance(c.bytes, "abc"); });
    expect_rejected([&] { (void)utf8::edit_distance("abc", c.bytes); });
    expect_rejected([&] { (void)utf8::of_string(1, c.bytes); });
    // Rejected even where the automaton stops before the bad byte.
    expect_rejected([&] { (void)utf8::match_with(utf8::of_string(0, ""), c.bytes); });
  }
  // The boundaries of each range are accepted.
  for (const std::string good :
       {"\x7f", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
        "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_EQ(tolvex::detail::utf8::valid_prefix(good), good.size());
    EXPECT_EQ(utf8::decode(good).size(), 1u);
    EXPECT_EQ(utf8::encode(utf8::decode(good)), good);
  }
}

TEST(Utf8Codec, SimpleCaseFolding) {
  struct fold_case {
    char32_t from;
    char32_t to;
  };
  const std::vector<fold_case> cases = {
      {U'A', U'a'},
      {U'z', U'z'},
      {U'@', U'@'},
      {U'\u00c9', U'\u00e9'},          // É
      {U'\u00df', U'\u00df'},          // ß: "ss" is a full folding only
      {U'\u1e9e', U'\u00df'},          // capital sharp s
      {U'\u03a3', U'\u03c3'},          // Σ
      {U'\u03c2', U'\u03c3'},          // final ς
      {U'\u03c3', U'\u03c3'},          // σ
      {U'\u212a', U'k'},               // Kelvin sign
      {U'\u01c4', U'\u01c6'},          // Ǆ
      {U'\u01c5', U'\u01c6'},          // ǅ
      {U'\u0130', U'\u0130'},          // İ folds only under T or F
      {U'\u0100', U'\u0101'},          // alternating pairs of Latin Extended-A
      {U'\u0101', U'\u0101'},          // Ā
      {U'\u0410', U'\u0430'},          // Cyrillic А
      {U'\U00010400', U'\U00010428'},  // Deseret, past the BMP
      {U'\U0001E921', U'\U0001E943'},  // Adlam, the last mapping
      {U'\U0010FFFF', U'\U0010FFFF'},
  };
  for (const fold_case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(utf8::fold_case(c.from)), static_cast<std::uint32_t>(c.to))
        << std::hex << static_cast<std::uint32_t>(c.from);
  }
  // Folding is idempotent over the whole range.
  for (char32_t cp = 0; cp <= 0x1FFFF; ++cp) {
    ASSERT_TRUE(utf8::fold_case(utf8::fold_case(cp)) == utf8::fold_case(cp))
        << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Utf8Distance, CountsCodePoints) {
  struct distance_case {
    const char* a;
    const char* b;
    std::ptrdiff_t d;
  };
  const std::vector<distance_case> cases = {
      {"cafe", "caf\u00e9", 1},     {"uber", "\u00fcber", 1},
      {"Strase", "Stra\u00dfe", 1}, {"Stra\u00dfe", "Strasse", 2},
      {"", "\u4e2d\u6587", 2},      {"\U0001F600", "", 1},
      {"\u00e9", "\u00e8", 1},      {"\u20ac", "\u20ad", 1},
      {"kitten", "sitting", 3},     {"\u00e9t\u00e9", "\u00e9t\u00e9", 0},
  };
  for (const distance_case& c : cases) {
    EXPECT_EQ(utf8::edit_distance(c.a, c.b), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(utf8::edit_distance(c.b, c.a), c.d) << c.b << " / " << c.a;
  }
}

TEST(Utf8Distance, MatchesTheCodePointOracleOnRandomStrings) {
  std::mt19937_64 rng(20261212);
  // Mixed widths, short and long (past the stack buffer and the 64-code-point word), and a
  // wide alphabet that passes the limit of renamed code points.
  std::u32string wide;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 300; ++cp) wide.push_back(cp);
  for (int round = 0; round < 3000; ++round) {
    const std::u32string& alphabet = round % 3 == 2 ? wide : mixed_alphabet;
    const std::size_t max_len = round % 5 == 0 ? 150 : 12;
    const std::u32string a = random_code_points(rng, max_len, alphabet);
    const std::u32string b = random_code_points(rng, max_len, alphabet);
    const std::string ea = utf8::encode(a);
    const std::string eb = utf8::encode(b);
    ASSERT_EQ(utf8::edit_distance(ea, eb), oracle_distance(a, b)) << ea << " / " << eb;
  }
}

TEST(Utf8Automaton, MatchWithAgreesWithTheDistance) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::u32string p = random_code_points(rng, 6, mixed_alphabet);
    const std::string ep = utf8::encode(p);
    const int limit = static_cast<int>(round % 3);
    const utf8::automaton a = utf8::of_string(limit, ep);
    for (int t = 0; t < 30; ++t) {
      const std::string s = utf8::encode(random_code_points(rng, 8, mixed_alphabet));
      ASSERT_EQ(utf8::match_with(a, s), utf8::edit_distance(ep, s) <= limit)
          << ep << " / " << s << " at " << limit;
    }
  }
  EXPECT_TRUE(utf8::match_with(utf8::of_string(1, "\u00fcber"), "uber"));
  EXPECT_FALSE(utf8::match_with(utf8::of_string(1, "caf\u00e9"), "cafes"));
}

}  // namespace
