// Tolvex: approximate string matching under the Levenshtein distance.
//
// One header brings in everything: the generic builder Make<Traits>, the sequence type seq and
// list_of_seq, the error types, and the instance for byte strings (std::string) at the top level.
//
//   #include <tolvex/tolvex.hpp>
//
//   auto words = tolvex::Index::of_list(std::vector<std::pair<std::string, int>>{
//       {"kitten", 1}, {"sitting", 2}, {"mitten", 3}});
//   for (int v : tolvex::Index::retrieve(1, words, "kitten")) ...;   // 3, then 1
//   tolvex::edit_distance("kitten", "sitting");                       // 3
//   tolvex::match_with(tolvex::of_string(2, "kitten"), "sittin");     // true
//
// and the dictionary (dictionary.hpp), which ranks hits by distance:
//
//   tolvex::dictionary<int> d{{"kitten", 1}, {"sitting", 2}, {"mitten", 3}};
//   d.search("kiten", 2);    // {"kitten", 1, 1}, {"mitten", 3, 2}
//
// and, in namespace tolvex::utf8 (utf8.hpp), the same names for UTF-8 text, counting code
// points:
//
//   tolvex::utf8::edit_distance("cafe", "café");   // 1 (tolvex::edit_distance: 2)
#pragma once

#include <concepts>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "dictionary.hpp"
#include "errors.hpp"
#include "frozen/frozen_dictionary.hpp"
#include "make.hpp"
#include "seq.hpp"
#include "traits.hpp"
#include "utf8.hpp"
#include "version.hpp"

namespace tolvex {

/// The byte-string instance.
using bytes = Make<byte_string_traits>;

/// A deterministic Levenshtein automaton over bytes.
using automaton = bytes::automaton;
/// A persistent index from byte-string keys to values of type V.
template <class V>
using index = bytes::index<V>;
/// Index operations over byte-string keys.
using Index = bytes::Index;

/// What the byte-string functions take beside std::string: std::string_view and whatever
/// converts to it (string literals, char pointers). A std::string argument picks the
/// std::string overload; any other such argument picks the string_view one, so neither form
/// is ambiguous.
template <class S>
concept byte_string_view_like = std::convertible_to<const S&, std::string_view>;

/// Levenshtein distance of two byte strings.
inline std::ptrdiff_t edit_distance(const std::string& s1, const std::string& s2) {
  return bytes::edit_distance(s1, s2);
}

/// Levenshtein distance of two byte strings given as views (or literals); no allocation for
/// strings of up to 64 bytes after their common prefix and suffix.
///   tolvex::edit_distance(std::string_view("kitten"), "sitting")   // 3
template <byte_string_view_like S1, byte_string_view_like S2>
std::ptrdiff_t edit_distance(const S1& s1, const S2& s2) {
  const std::string_view a = s1;
  const std::string_view b = s2;
  const auto m = static_cast<std::ptrdiff_t>(a.size());
  const auto n = static_cast<std::ptrdiff_t>(b.size());
  if (m == 0) return n;
  if (n == 0) return m;
  if (a == b) return 0;
  return detail::byte_distance(a.data(), m, b.data(), n);
}

/// The automaton accepting exactly the byte strings within `limit` edits of `pattern`.
inline automaton of_string(int limit, const std::string& pattern) {
  return bytes::of_string(limit, pattern);
}

/// of_string for a pattern given as a view (or a literal).
template <byte_string_view_like S>
automaton of_string(int limit, const S& pattern) {
  return bytes::of_string(limit, std::string(std::string_view(pattern)));
}

/// As of_string, within the caps given (std::length_error past them).
inline automaton of_string(int limit, const std::string& pattern, const build_limits& caps) {
  return bytes::of_string(limit, pattern, caps);
}

/// As of_string, for a pattern given as its bytes.
inline automaton of_list(int limit, std::span<const char> pattern) {
  return bytes::of_list(limit, pattern);
}

/// As of_list, within the caps given.
inline automaton of_list(int limit, std::span<const char> pattern, const build_limits& caps) {
  return bytes::of_list(limit, pattern, caps);
}

/// Whether `a` accepts `s`.
inline bool match_with(const automaton& a, const std::string& s) { return bytes::match_with(a, s); }

/// match_with for a string given as a view (or a literal); nothing allocated.
template <byte_string_view_like S>
bool match_with(const automaton& a, const S& s) {
  const std::string_view v = s;
  return detail::construction<byte_string_traits>::match_bytes(
      a, v.data(), static_cast<std::ptrdiff_t>(v.size()));
}

/// Writes a text dump of `a` to `out`, characters as raw bytes.
inline void debug_print(std::ostream& out, const automaton& a) {
  bytes::debug_print([](std::ostream& o, char c) { o.put(c); }, out, a);
}

}  // namespace tolvex

// Compiled mode: the instances the tolvex::compiled library holds (nothing otherwise).
#include "instances.hpp"  // IWYU pragma: export
