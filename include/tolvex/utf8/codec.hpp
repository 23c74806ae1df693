// UTF-8: validation, decoding and simple case folding of code points.
//
// Well-formed UTF-8 is what Unicode's table 3-7 admits: ASCII, a lead byte C2-DF with one
// continuation byte, E0 A0-BF / E1-EC 80-BF / ED 80-9F / EE-EF 80-BF with one more, F0 90-BF /
// F1-F3 80-BF / F4 80-8F with two more. Everything else is rejected: continuation bytes without
// a lead, overlong forms (C0, C1, E0 80-9F, F0 80-8F), surrogates (ED A0-BF), code points past
// U+10FFFF (F4 90-BF, F5-FF) and sequences cut short. The offset in an error is the byte offset
// of the first sequence that is not well formed, which is also the length of the longest valid
// prefix.
//
// Folding maps a code point to its simple case folding (statuses C and S of CaseFolding.txt):
// one code point to one, so a folded string has as many code points as the original and
// distances stay counted in the user's code points. Full foldings such as "ß" to "ss" are not
// simple and are not applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "case_folding.hpp"

namespace tolvex::detail::utf8 {

/// The largest code point.
inline constexpr char32_t max_code_point = 0x10FFFF;

/// The number of bytes of the UTF-8 sequence led by b (1 for ASCII, 2-4 for a lead byte); 0 for
/// a continuation byte or one that never occurs.
constexpr int sequence_length(unsigned char b) noexcept {
  if (b < 0x80) return 1;
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 0;
}

/// Decodes the sequence that starts at p[0], with `avail` >= 1 bytes readable. Returns its
/// length (1-4) and sets cp, or 0 when the bytes there are not a well-formed sequence.
inline int decode_one(const unsigned char* p, std::size_t avail, char32_t& cp) noexcept {
  const unsigned b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if (b0 < 0xC2) return 0;  // a continuation byte, or an overlong two-byte lead
  if (b0 < 0xE0) {
    if (avail < 2 || (p[1] & 0xC0) != 0x80) return 0;
    cp = static_cast<char32_t>(((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu));
    return 2;
  }
  if (b0 < 0xF0) {
    if (avail < 3) return 0;
    const unsigned b1 = p[1];
    // E0 needs A0-BF (no overlong form), ED needs 80-9F (no surrogate).
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
    if (b1 < lo || b1 > hi || (p[2] & 0xC0) != 0x80) return 0;
    cp = static_cast<char32_t>(((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (p[2] & 0x3Fu));
    return 3;
  }
  if (b0 < 0xF5) {
    if (avail < 4) return 0;
    const unsigned b1 = p[1];
    // F0 needs 90-BF (no overlong form), F4 needs 80-8F (nothing past U+10FFFF).
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (b1 < lo || b1 > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    cp = static_cast<char32_t>(((b0 & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                               (p[3] & 0x3Fu));
    return 4;
  }
  return 0;  // F5-FF never occur
}

/// Whether every byte of s is below 0x80 (then bytes and code points are the same thing).
inline bool is_ascii(std::string_view s) noexcept {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

/// The byte offset of the first ill-formed sequence of s, or s.size() when s is valid UTF-8.
inline std::size_t valid_prefix(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const int len = decode_one(p + i, n - i, cp);
    if (len == 0) return i;
    i += static_cast<std::size_t>(len);
  }
  return n;
}

[[noreturn]] inline void throw_invalid(std::size_t offset) {
  throw std::invalid_argument("invalid UTF-8 at byte offset " + std::to_string(offset));
}

/// Throws std::invalid_argument, giving the byte offset, unless s is valid UTF-8. O(n).
inline void check(std::string_view s) {
  const std::size_t ok = valid_prefix(s);
  if (ok != s.size()) throw_invalid(ok);
}

/// Appends the code points of s to out. Throws std::invalid_argument, giving the byte offset of
/// the first ill-formed sequence, unless s is valid UTF-8; out then holds the code points before
/// it. O(n).
template <class Out>
void decode(std::string_view s, Out& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    char32_t cp;
    const int len = decode_one(p + i, n - i, cp);
    if (len == 0) throw_invalid(i);
    out.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
}

/// Appends the UTF-8 bytes of the code point cp (at most max_code_point, not a surrogate).
inline void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

/// The simple case folding of cp: cp itself when it has none. ASCII in a few instructions,
/// everything else by a binary search over the runs of the generated table (about 8 probes).
constexpr char32_t fold(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  std::size_t lo = 0;
  std::size_t hi = std::size(case_fold_runs);
  // The last run whose first code point is <= cp.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (case_fold_runs[mid].first <= cp)
      lo = mid;
    else
      hi = mid;
  }
  const case_fold_run& r = case_fold_runs[lo];
  if (cp < r.first) return cp;
  const std::uint32_t off = static_cast<std::uint32_t>(cp) - r.first;
  if (off % r.stride != 0 || off / r.stride >= r.count) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

/// Appends to out the pairs (x, c) of every code point x other than c whose simple case
/// folding is c, for each c of `targets` (sorted): the inverse of fold on them. A run of the
/// folding table maps onto an arithmetic progression, so each target costs a test per run:
/// O(runs x targets), about 200 x targets.
template <class Out>
void unfold(const std::vector<char32_t>& targets, Out& out) {
  for (const case_fold_run& r : case_fold_runs) {
    const std::int64_t lo = std::int64_t{r.first} + r.delta;
    const std::int64_t hi = lo + std::int64_t{r.count - 1} * r.stride;
    for (const char32_t c : targets) {
      const std::int64_t v = c;
      if (v < lo || v > hi || (v - lo) % r.stride != 0) continue;
      const auto x = static_cast<char32_t>(v - r.delta);
      if (x != c) out.emplace_back(x, c);
    }
  }
}

}  // namespace tolvex::detail::utf8
