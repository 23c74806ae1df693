// Text as people write it: UTF-8 strings, with every distance and limit counted in code points.
//
// The byte-level names at the top of namespace tolvex count bytes: "cafe" and "café" are 2
// apart there, since "é" is two bytes. The names in tolvex::utf8 take the same std::string /
// std::string_view arguments, read them as UTF-8 and count code points: "cafe" and "café" are
// 1 apart. Code points are compared as numbers; accents are not folded and canonically
// equivalent spellings (a precomposed "é" against "e" and a combining accent) are different
// strings. To treat them as equal, normalise keys and patterns (with ICU or utf8proc, say)
// before they reach Tolvex.
//
// Invalid UTF-8 in any argument is rejected with std::invalid_argument, whose message gives the
// byte offset of the first ill-formed sequence.
//
//   tolvex::utf8::edit_distance("cafe", "café");                           // 1
//   tolvex::utf8::match_with(tolvex::utf8::of_string(1, "über"), "uber");  // true
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "make.hpp"
#include "utf8/code_point_traits.hpp"
#include "utf8/codec.hpp"

namespace tolvex::utf8 {

/// The library instance over code points.
using code_points = Make<code_point_traits>;

/// A deterministic Levenshtein automaton over code points.
using automaton = code_points::automaton;

/// The code points of the UTF-8 string s. Throws std::invalid_argument (with the byte offset)
/// when s is not valid UTF-8. O(n).
inline std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  detail::utf8::decode(s, out);
  return out;
}

/// Whether s is valid UTF-8 (no overlong form, surrogate, truncated sequence, or byte F5-FF).
/// O(n), no allocation.
inline bool is_valid(std::string_view s) noexcept {
  return tolvex::detail::utf8::valid_prefix(s) == s.size();
}

/// The UTF-8 encoding of the code points of s. Throws std::invalid_argument for a surrogate or a
/// value past U+10FFFF.
inline std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t cp = s[i];
    if (cp > detail::utf8::max_code_point || (cp >= 0xD800 && cp <= 0xDFFF)) {
      throw std::invalid_argument("not a Unicode scalar value at position " + std::to_string(i));
    }
    detail::utf8::encode(cp, out);
  }
  return out;
}

/// The simple case folding of a code point (CaseFolding.txt, statuses C and S): 'A' to 'a',
/// 'Σ' and 'ς' to 'σ', the Kelvin sign to 'k'; 'ß' stays 'ß' (its folding to "ss" is not simple).
constexpr char32_t fold_case(char32_t cp) noexcept { return detail::utf8::fold(cp); }

namespace detail {

// Renames code points to bytes, equal code points to equal bytes, so that the byte kernels
// compute distances in code points: ASCII keeps its value, the other code points get 128, 129,
// ... in order of first appearance. It gives up (answers -1) past `max_other` distinct non-ASCII
// code points; the lookup is a linear search, cheap for the handful a word holds.
class byte_renamer {
 public:
  static constexpr std::size_t max_other = 64;

  /// Writes the renamed code points of s to out (room for s.size() bytes) and returns their
  /// number, or -1 when s brings the distinct non-ASCII code points past max_other. Throws
  /// std::invalid_argument (with the byte offset) at the first ill-formed sequence met.
  std::ptrdiff_t rename(std::string_view s, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    std::ptrdiff_t count = 0;
    while (i < n) {
      if (p[i] < 0x80) {
        out[count++] = static_cast<char>(p[i++]);
        continue;
      }
      char32_t cp;
      const int len = tolvex::detail::utf8::decode_one(p + i, n - i, cp);
      if (len == 0) tolvex::detail::utf8::throw_invalid(i);
      i += static_cast<std::size_t>(len);
      std::size_t j = 0;
      while (j < seen_ && other_[j] != cp) ++j;
      if (j == seen_) {
        if (seen_ == max_other) return -1;
        other_[seen_++] = cp;
      }
      out[count++] = static_cast<char>(0x80 + j);
    }
    return count;
  }

 private:
  std::array<char32_t, max_other> other_;
  std::size_t seen_ = 0;
};

// The distance of two renamed strings of m and n bytes.
inline std::ptrdiff_t renamed_distance(const char* a, std::ptrdiff_t m, const char* b,
                                       std::ptrdiff_t n) {
  if (m == 0) return n;
  if (n == 0) return m;
  if (m == n && std::equal(a, a + m, b)) return 0;
  return tolvex::detail::byte_edit_distance(a, m, b, n);
}

// Strings too long for the stack, or with too many distinct code points to rename.
inline std::ptrdiff_t long_edit_distance(std::string_view s1, std::string_view s2) {
  std::string ra(s1.size(), '\0');
  std::string rb(s2.size(), '\0');
  byte_renamer names;
  const std::ptrdiff_t m = names.rename(s1, ra.data());
  const std::ptrdiff_t n = m < 0 ? -1 : names.rename(s2, rb.data());
  if (n >= 0) return renamed_distance(ra.data(), m, rb.data(), n);
  std::u32string a;
  std::u32string b;
  tolvex::detail::utf8::decode(s1, a);
  tolvex::detail::utf8::decode(s2, b);
  return code_points::edit_distance(a, b);
}

}  // namespace detail

/// Levenshtein distance of two UTF-8 strings, in code points: the least number of code points
/// inserted, deleted or substituted to turn s1 into s2. Throws std::invalid_argument (with the
/// byte offset) when either is not valid UTF-8.
///
/// Cost: for ASCII strings, that of tolvex::edit_distance after one pass over the bytes; for
/// strings with up to 64 distinct non-ASCII code points, a renaming pass more; beyond, the
/// generic code-point kernel (see Make<T>::edit_distance).
///
///   tolvex::utf8::edit_distance("Straße", "Strasse");   // 2
inline std::ptrdiff_t edit_distance(std::string_view s1, std::string_view s2) {
  if (tolvex::detail::utf8::is_ascii(s1) && tolvex::detail::utf8::is_ascii(s2)) {
    return detail::renamed_distance(s1.data(), static_cast<std::ptrdiff_t>(s1.size()), s2.data(),
                                    static_cast<std::ptrdiff_t>(s2.size()));
  }
  constexpr std::size_t on_stack = 256;
  if (s1.size() > on_stack || s2.size() > on_stack) return detail::long_edit_distance(s1, s2);
  std::array<char, on_stack> ra;
  std::array<char, on_stack> rb;
  detail::byte_renamer names;
  const std::ptrdiff_t m = names.rename(s1, ra.data());
  if (m < 0) return detail::long_edit_distance(s1, s2);
  const std::ptrdiff_t n = names.rename(s2, rb.data());
  if (n < 0) return detail::long_edit_distance(s1, s2);
  return detail::renamed_distance(ra.data(), m, rb.data(), n);
}

/// The automaton accepting exactly the UTF-8 strings within `limit` code-point edits of
/// `pattern`. Errors as tolvex::of_string, and std::invalid_argument for invalid UTF-8.
///
///   auto a = tolvex::utf8::of_string(1, "café");   // accepts "cafe", "cafés", "caf"
inline automaton of_string(int limit, std::string_view pattern) {
  return code_points::of_string(limit, decode(pattern));
}

/// Whether `a` accepts the UTF-8 string s: one step per code point, decoded as it goes, nothing
/// allocated. Throws std::invalid_argument (with the byte offset) when s is not valid UTF-8 up to
/// the point where the automaton rejects it; std::out_of_range as tolvex::match_with.
inline bool match_with(const automaton& a, std::string_view s) {
  using ops = tolvex::detail::construction<code_point_traits>;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (a.state_count() == 0) throw std::out_of_range("match_with: state out of range");
  int state = 0;
  std::size_t i = 0;
  while (i < n) {
    char32_t cp;
    const int len = tolvex::detail::utf8::decode_one(p + i, n - i, cp);
    if (len == 0) tolvex::detail::utf8::throw_invalid(i);
    state = ops::step(a, state, cp);
    if (state < 0) {
      // The rest must be valid all the same.
      const std::size_t ok = tolvex::detail::utf8::valid_prefix(s.substr(i));
      if (i + ok != n) tolvex::detail::utf8::throw_invalid(i + ok);
      return false;
    }
    i += static_cast<std::size_t>(len);
  }
  return ops::accepts(a, state);
}

}  // namespace tolvex::utf8

#include "utf8/dictionary.hpp"         // IWYU pragma: export
#include "utf8/frozen_dictionary.hpp"  // IWYU pragma: export
