// utf8::dictionary: tolvex::dictionary for UTF-8 keys, with every distance in code points.
//
//   tolvex::utf8::dictionary<int> d{{"über", 1}, {"Straße", 2}, {"café", 3}};
//   d.search("uber", 1);     // {{"über", 1, 1}}: one code point apart (two bytes)
//   d.search("Strase", 1);   // {{"Straße", 2, 1}}
//   tolvex::search_options o;
//   o.ignore_case = true;    // Unicode simple case folding: "ÜBER" finds "über" at 0
//
// Keys are stored as their UTF-8 bytes in the byte dictionary's trie (the same nodes, the same
// memory per key); iteration is in byte order, which for UTF-8 is code-point order. Searches
// run engines that read the keys' bytes as code points (utf8/search.hpp): plain searches the
// pattern's Levenshtein automaton over code points compiled to byte steps, the other options
// rows of the dynamic programme by code point.
//
// Every key and pattern is checked: invalid UTF-8 is std::invalid_argument, whose message gives
// the byte offset of the first ill-formed sequence, and a dictionary is never changed by a
// rejected key.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "../dictionary.hpp"
#include "../portability.hpp"
#include "../range_concepts.hpp"
#include "../utf8.hpp"
#include "codec.hpp"

namespace tolvex::detail::utf8 {

class code_point_step_table;
template <class V>
class code_point_dp_search;

}  // namespace tolvex::detail::utf8

namespace tolvex::utf8 {

/// A persistent dictionary from UTF-8 keys to values of type V, with ranked approximate search
/// in code points. The interface of tolvex::dictionary<V> (see dictionary.hpp); what differs:
///
///   - distances, limits and search_options count code points; transpositions swap two
///     neighbouring code points; prefix takes the least distance over the key's code-point
///     prefixes; ignore_case compares the Unicode simple case foldings of code points
///     (fold_case: "Σ", "σ" and "ς" are equal, "ß" and "ss" are not);
///   - every key and pattern argument must be valid UTF-8, or std::invalid_argument is thrown
///     (the message gives the byte offset); a constructor checks every key before it builds.
template <class V>
class dictionary {
  using bytes_type = tolvex::dictionary<V>;
  using component = tolvex::detail::index_component<byte_string_traits>;
  using table = tolvex::detail::utf8::code_point_step_table;
  using dp_type = tolvex::detail::utf8::code_point_dp_search<V>;
  using sink_type = tolvex::detail::hit_sink<byte_string_traits, V>;

 public:
  using traits_type = byte_string_traits;
  using char_type = char;
  using string_type = std::string;
  using key_type = std::string;
  using mapped_type = V;
  using value_type = std::pair<std::string, V>;
  using size_type = std::size_t;
  using index_type = typename bytes_type::index_type;
  using hit_type = basic_hit<std::string, V>;
  using key_arg = std::string_view;
  using iterator = typename bytes_type::iterator;
  using const_iterator = iterator;

  /// The empty dictionary. O(1), no allocation.
  dictionary() = default;

  /// The dictionary of the pairs (the last value of a repeated key wins). Throws
  /// std::invalid_argument when a key is not valid UTF-8.
  dictionary(std::initializer_list<std::pair<std::string, V>> pairs)
      : bytes_((check_keys(pairs), bytes_type(pairs))) {}

  /// The dictionary of a range of std::pair<std::string, V> (the last value of a repeated key
  /// wins), built in bulk as tolvex::dictionary's. Every key is checked first:
  /// std::invalid_argument for the first that is not valid UTF-8. (A single-pass range is copied to
  /// be read twice.)
  template <class Range>
  requires tolvex::detail::input_range<const Range> &&
      (!std::same_as<std::remove_cvref_t<Range>, dictionary>)&&(
          !std::same_as<std::remove_cvref_t<Range>, index_type>)explicit dictionary(const Range&
                                                                                        pairs)
      : bytes_(build(pairs)) {}

  /// Adopts an index (shared, not copied), after checking every key: std::invalid_argument for
  /// the first (in byte order) that is not valid UTF-8. O(entries x key length).
  explicit dictionary(const index_type& idx) : bytes_(checked(idx)) {}

  /// The wrapped index, for the index operations (Index::retrieve, fold, ...; these count bytes).
  const index_type& index() const noexcept { return bytes_.index(); }

  /// The same entries as a byte dictionary (shared, not copied), whose searches count bytes.
  const bytes_type& bytes() const noexcept { return bytes_; }

  /// A new version with `value` under `key`. O(key length). Throws std::invalid_argument when
  /// key is not valid UTF-8 (this dictionary is unchanged in any case).
  dictionary set(key_arg key, V value) const {
    tolvex::detail::utf8::check(key);
    return dictionary(bytes_.set(key, std::move(value)));
  }

  /// A new version without `key`; for an absent key, the same dictionary. O(key length).
  /// Throws std::invalid_argument when key is not valid UTF-8.
  dictionary erase(key_arg key) const {
    tolvex::detail::utf8::check(key);
    return dictionary(bytes_.erase(key));
  }

  /// The value under `key`, or nullptr. Throws std::invalid_argument when key is not valid
  /// UTF-8. O(key length).
  const V* find(key_arg key) const {
    tolvex::detail::utf8::check(key);
    return bytes_.find(key);
  }

  /// Whether `key` has a value. Throws as find.
  bool contains(key_arg key) const { return find(key) != nullptr; }

  /// The number of entries. O(1).
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }

  /// (key, value) in increasing byte order, which is code-point order.
  iterator begin() const { return bytes_.begin(); }
  iterator end() const noexcept { return bytes_.end(); }

  /// The entries within `max_distance` code points of `pattern`, ordered by distance, then key.
  ///   d.search("uber", 1)   // {{"über", 1, 1}}
  std::vector<hit_type> search(key_arg pattern, int max_distance) const {
    search_options o;
    o.max_distance = max_distance;
    return search(pattern, o);
  }

  /// The entries matching under `o` (in code points), ordered by distance, then key; the first
  /// o.max_results. Throws std::invalid_argument for a negative max_distance or a pattern that
  /// is not valid UTF-8.
  ///
  /// Cost: as tolvex::dictionary::search with the pattern's length in code points; the plain
  /// search's automaton gains a few intermediate states per state for the bytes inside a code
  /// point (the pattern's non-ASCII code points, and with ignore_case those folding to them).
  TOLVEX_LIBRARY_ENTRY std::vector<hit_type> search(key_arg pattern, const search_options& o) const;

  /// The n entries nearest to `pattern` in code points (every entry when n >= size()),
  /// ordered by distance, then key. Throws std::invalid_argument when pattern is not valid
  /// UTF-8. Cost: as tolvex::dictionary::nearest.
  TOLVEX_LIBRARY_ENTRY std::vector<hit_type> nearest(key_arg pattern, std::size_t n) const;

 private:
  explicit dictionary(bytes_type bytes) : bytes_(std::move(bytes)) {}

  const tolvex::detail::node_header* root() const noexcept {
    return component::root(bytes_.index());
  }

  template <class Pairs>
  static void check_keys(const Pairs& pairs) {
    for (const auto& kv : pairs) tolvex::detail::utf8::check(std::string_view(kv.first));
  }

  template <class Range>
  static bytes_type build(const Range& pairs) {
    if constexpr (tolvex::detail::forward_range<const Range>) {
      check_keys(pairs);
      return bytes_type(pairs);
    } else {
      std::vector<std::pair<std::string, V>> copy;
      for (auto&& kv : pairs) copy.emplace_back(kv.first, kv.second);
      check_keys(copy);
      return bytes_type(copy);
    }
  }

  static bytes_type checked(const index_type& idx) {
    bytes_type bytes(idx);
    for (const auto& kv : bytes) tolvex::detail::utf8::check(kv.first);
    return bytes;
  }

  // The pattern's code points, case-folded for a case-blind search.
  static std::u32string code_points_of(key_arg pattern, bool fold);

  // The automaton search at `limit`; false (and nothing added) when its step table would be
  // too large, for the dynamic programme to answer instead.
  bool run_automaton(int limit, const std::u32string& p, bool fold, bool prefix,
                     sink_type& sink) const;

  // The walk with columns of the dynamic programme: bit vectors when the pattern fits a word.
  void dp(const std::u32string& p, tolvex::detail::dp_flags o, sink_type& sink) const;

  static std::vector<hit_type> answer(sink_type& sink, std::size_t keep);

  bytes_type bytes_{};
};

}  // namespace tolvex::utf8

// The bodies of the searches and the code-point engines behind them (search.hpp): here in
// header-only mode; in compiled mode the library holds them for its instances (instances.hpp),
// and a file using another value type includes <tolvex/utf8/dictionary_impl.hpp> (or
// <tolvex/definitions.hpp>).
#if TOLVEX_HEADER_DEFINITIONS
#include "dictionary_impl.hpp"  // IWYU pragma: export
#endif
