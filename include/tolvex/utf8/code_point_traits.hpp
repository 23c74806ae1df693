// The bundle of code points (tolvex::utf8::code_point_traits), on its own: what the code-point
// engines (search.hpp) need of utf8.hpp, which brings it with the rest of tolvex::utf8.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace tolvex::utf8 {

/// Code points in a std::u32string, ordered as numbers: the bundle behind tolvex::utf8's
/// automata. Ordering code points as numbers orders their UTF-8 encodings as bytes.
struct code_point_traits {
  using char_type = char32_t;
  using string_type = std::u32string;

  static string_type of_list(std::span<const char_type> chars) {
    return string_type(chars.begin(), chars.end());
  }
  /// The code point at pos. Throws std::out_of_range outside the string.
  static char_type get(const string_type& s, std::ptrdiff_t pos) {
    if (pos < 0 || pos >= static_cast<std::ptrdiff_t>(s.size())) {
      throw std::out_of_range("code_point_traits::get: position out of range");
    }
    return s[static_cast<std::size_t>(pos)];
  }
  static std::ptrdiff_t length(const string_type& s) noexcept {
    return static_cast<std::ptrdiff_t>(s.size());
  }
  static int char_compare(char_type a, char_type b) noexcept { return a < b ? -1 : a > b ? 1 : 0; }
};

}  // namespace tolvex::utf8
