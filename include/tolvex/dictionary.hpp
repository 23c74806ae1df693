// dictionary: a persistent map from string keys to values that answers "which keys are closest
// to this, best first, and how close".
//
//   tolvex::dictionary<int> d{{"kitten", 1}, {"sitting", 2}, {"mitten", 3}};
//   for (const auto& h : d.search("kiten", 2)) ...;   // {kitten, 1, 1}, {mitten, 3, 2}
//   d.nearest("sittin", 2);                             // {sitting, 2, 1}, {kitten, 1, 2}
//   auto e = d.set("mittens", 4);                       // a new version; d is unchanged
//   e.find("mittens");                                  // points at 4
//
// A dictionary is a value: copies share structure, and set and erase return new versions that
// share everything off the changed key's path (O(key length) new nodes). It wraps an index of
// the index component (index() hands it back; an index can be adopted) and adds its entry count,
// exact lookup and ranked, distance-carrying searches. The engines are in dictionary_impl.hpp.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "index/index.hpp"
#include "index/node.hpp"
#include "index/trie.hpp"
#include "portability.hpp"
#include "range_concepts.hpp"
#include "traits.hpp"

namespace tolvex {

namespace detail {

/// The options of the search by dynamic programme (dp_search, bit_parallel_search).
struct dp_flags {
  bool transpositions = false;
  bool prefix = false;
  bool fold = false;  // bytes: ASCII letters of keys fold (the pattern is folded already)
};

template <StringTraits T, class V>
class hit_sink;

}  // namespace detail

/// What a ranked search looks for.
///
///   tolvex::search_options o;
///   o.max_distance = 2;
///   o.max_results = 10;        // the ten best
///   o.transpositions = true;   // "teh" is 1 from "the"
///   d.search("teh", o);
struct search_options {
  /// The largest distance reported; >= 0 (a negative one is std::invalid_argument).
  int max_distance = 2;
  /// Keep only the best this many hits (the first of the order: distance, then key).
  std::size_t max_results = SIZE_MAX;
  /// Swapping two neighbouring characters costs 1: the optimal string alignment distance
  /// (a swapped pair is not edited again).
  bool transpositions = false;
  /// A key matches when one of its prefixes is within max_distance; its distance is the least
  /// over its prefixes (autocomplete: "dicti" finds "dictionary" at 0).
  bool prefix = false;
  /// Byte dictionaries: ASCII letters compare without case, on both sides; utf8::dictionary:
  /// code points compare by their Unicode simple case folding. The hit's key is the stored key.
  /// No effect on other string types.
  bool ignore_case = false;
};

/// One answer of a ranked search: the stored key, its value and its distance to the pattern.
template <class String, class V>
struct basic_hit {
  String key;
  V value;
  int distance;
  friend bool operator==(const basic_hit&, const basic_hit&) = default;
};

/// A persistent dictionary from keys of the bundle T to values of type V, with ranked
/// approximate search. See the top of this header.
///
/// Hits are ordered by distance, then by key (T::char_compare order; for bytes, unsigned byte
/// order), whatever engine found them; max_results keeps a prefix of that order. Each hit's
/// distance is exact (edit_distance of pattern and key, or the variant the options ask for).
template <class V, StringTraits T = byte_string_traits>
class basic_dictionary {
  using component = detail::index_component<T>;
  using C = typename T::char_type;

 public:
  using traits_type = T;
  using char_type = C;
  using string_type = typename T::string_type;
  using key_type = string_type;
  using mapped_type = V;
  using value_type = std::pair<string_type, V>;
  using size_type = std::size_t;
  /// The index this dictionary wraps (tolvex::index<V> for byte strings).
  using index_type = detail::trie<T, V>;
  using hit_type = basic_hit<string_type, V>;
  /// How keys and patterns are passed: std::string_view for bytes (string literals and
  /// std::string convert), the bundle's string type otherwise.
  using key_arg =
      std::conditional_t<detail::is_byte_traits<T>, std::string_view, const string_type&>;

  /// Iterates over (key, value) in increasing key order (a key before its extensions). An
  /// input iterator; dereferencing gives a pair of references valid until the next increment.
  /// The dictionary must outlive it.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<string_type, V>;
    using reference = std::pair<const string_type&, const V&>;

    iterator() = default;

    reference operator*() const { return {key_, detail::node_value<V, C>(at_)}; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

   private:
    friend class basic_dictionary;
    explicit iterator(const detail::node_header* root) {
      if (detail::node_has(root)) {
        at_ = root;
        key_ = T::of_list(std::span<const C>());
      }
      open(root);
      if (at_ == nullptr) advance();
    }

    struct frame {
      const detail::node_header* node;
      std::size_t pos;
    };

    void open(const detail::node_header* h) {
      if (detail::node_count(h) != 0) stack_.push_back({h, 0});
    }

    // Depth-first in increasing character order, on the explicit stack: the next node that
    // holds a value, or the end (at_ null).
    void advance() {
      at_ = nullptr;
      while (!stack_.empty()) {
        frame& f = stack_.back();
        const std::size_t n = detail::node_count(f.node);
        if (f.pos == n) {
          stack_.pop_back();
          if (!path_.empty()) path_.pop_back();
          continue;
        }
        const std::size_t i = f.pos++;
        const detail::node_header* child = detail::node_children<V, C>(f.node, n)[i];
        path_.push_back(detail::node_chars<V, C>(f.node, n)[i]);
        const bool inner = detail::node_count(child) != 0;
        if (inner) {
          stack_.push_back({child, 0});  // f may dangle from here
        }
        if (detail::node_has(child)) {
          at_ = child;
          key_ = T::of_list(std::span<const C>(path_));
        }
        if (!inner) path_.pop_back();
        if (at_ != nullptr) return;
      }
    }

    const detail::node_header* at_ = nullptr;
    string_type key_{};
    std::vector<frame> stack_;
    std::vector<C> path_;
  };
  using const_iterator = iterator;

  /// The empty dictionary. O(1), no allocation.
  basic_dictionary() = default;

  /// The dictionary of the pairs (the last value of a repeated key wins).
  ///   tolvex::dictionary<int> d{{"a", 1}, {"b", 2}};
  basic_dictionary(std::initializer_list<std::pair<string_type, V>> pairs)
      : basic_dictionary(of_pairs(pairs)) {}

  /// The dictionary of a range of std::pair<string_type, V> (the last value of a repeated key
  /// wins). Built in bulk: a sort (skipped for sorted input) and one bottom-up pass.
  template <class Range>
  requires detail::input_range<const Range> &&
      (!std::same_as<std::remove_cvref_t<Range>, basic_dictionary>)&&(
          !std::same_as<std::remove_cvref_t<Range>,
                        index_type>)explicit basic_dictionary(const Range& pairs)
      : basic_dictionary(component::of_list(pairs), count_tag{}) {}

  /// Adopts an index (shared, not copied). O(entries): the entries are counted once.
  TOLVEX_LIBRARY_ENTRY explicit basic_dictionary(const index_type& idx);

  /// The wrapped index, for the index operations (Index::retrieve, fold, ...).
  const index_type& index() const noexcept { return idx_; }

  /// A new version with `value` under `key` (replacing any value there). O(key length).
  ///   auto e = d.set("kitten", 7);
  TOLVEX_LIBRARY_ENTRY basic_dictionary set(key_arg key, V value) const;

  /// A new version without `key`; for an absent key, the same dictionary. O(key length).
  TOLVEX_LIBRARY_ENTRY basic_dictionary erase(key_arg key) const;

  /// The value under `key`, or nullptr. Valid while this dictionary (or a version sharing the
  /// entry) lives. O(key length x log(children)); no allocation, no throw for bytes.
  const V* find(key_arg key) const {
    const detail::node_header* node = component::root(idx_);
    if constexpr (detail::is_byte_traits<T>) {
      for (const char c : key) {
        node = child(node, c);
        if (node == nullptr) return nullptr;
        // A bulk build lays a chain of single children out upwards, one after the other: the
        // four lines after a node likely hold the next nodes of the key, so they are fetched while
        // this one is read (a hint only; past the end of memory it does nothing).
        detail::prefetch(reinterpret_cast<const char*>(node) + 64);
        detail::prefetch(reinterpret_cast<const char*>(node) + 128);
        detail::prefetch(reinterpret_cast<const char*>(node) + 192);
        detail::prefetch(reinterpret_cast<const char*>(node) + 256);
      }
    } else {
      const std::ptrdiff_t n = T::length(key);
      for (std::ptrdiff_t i = 0; i < n; ++i) {
        node = child(node, T::get(key, i));
        if (node == nullptr) return nullptr;
      }
    }
    return detail::node_has(node) ? &detail::node_value<V, C>(node) : nullptr;
  }

  /// Whether `key` has a value.
  bool contains(key_arg key) const { return find(key) != nullptr; }

  /// The number of entries. O(1).
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  iterator begin() const { return iterator(component::root(idx_)); }
  iterator end() const noexcept { return iterator(); }

  /// The entries within `max_distance` of `pattern`, ordered by distance, then key.
  ///   d.search("kiten", 1)   // {{"kitten", 1, 1}}
  std::vector<hit_type> search(key_arg pattern, int max_distance) const {
    search_options o;
    o.max_distance = max_distance;
    return search(pattern, o);
  }

  /// The entries matching under `o`, ordered by distance, then key; the first o.max_results.
  /// Throws std::invalid_argument for a negative max_distance.
  ///
  /// Cost: a plain search walks the trie with the pattern's Levenshtein automaton, which ends
  /// its walk where no key below can match; the automaton has about 4, 15, 50 states per pattern
  /// character at limits 1 to 3. With transpositions (limits up to 3) the walk is the same, on an
  /// automaton of the optimal string alignment distance made as the walk takes its moves. Larger
  /// limits walk with rows of the dynamic programme instead (O(limit) cells per node entered). With
  /// max_results, limits are tried from 0 up and the search ends at the first that holds enough
  /// hits (or, on the row walk, the bound shrinks to the worst hit kept).
  TOLVEX_LIBRARY_ENTRY std::vector<hit_type> search(key_arg pattern, const search_options& o) const;

  /// The n entries nearest to `pattern` at any distance (every entry when n >= size()),
  /// ordered by distance, then key.
  ///
  /// Cost: automaton searches at limits 0, 1, ... while their automata stay small, and the
  /// first that holds n hits answers; past them, one walk with rows of the dynamic programme
  /// whose bound shrinks to the n-th best distance found so far. Never builds a large automaton.
  ///   d.nearest("sittin", 1)   // {{"sitting", 2, 1}}
  TOLVEX_LIBRARY_ENTRY std::vector<hit_type> nearest(key_arg pattern, std::size_t n) const;

 private:
  struct count_tag {};

  // The initializer-list constructor's work, in a function of its own: compilers instantiate a
  // constructor of a library instance even when it cannot be inlined.
  TOLVEX_LIBRARY_ENTRY static basic_dictionary of_pairs(
      std::initializer_list<std::pair<string_type, V>> pairs);

  basic_dictionary(index_type idx, std::size_t size) : idx_(std::move(idx)), size_(size) {}
  TOLVEX_LIBRARY_ENTRY basic_dictionary(index_type idx, count_tag);

  static string_type owned(key_arg key) {
    if constexpr (detail::is_byte_traits<T>) {
      return string_type(key);
    } else {
      return key;
    }
  }

  // The characters of a pattern, lower-cased for a case-blind byte search.
  static std::vector<C> chars_of(key_arg pattern, bool fold);

  static const detail::node_header* child(const detail::node_header* node, const C& c) {
    if constexpr (detail::is_byte_traits<T>) {
      // Edge bytes are distinct, so the first equal one is the edge.
      std::size_t n = node->meta & detail::node_count_mask;
      if (n == 0) return nullptr;
      if (n == detail::node_wide) n = detail::node_count(node);
      const char* chars = detail::node_chars<V, C>(node, n);
      std::size_t at;
      if constexpr (std::endian::native == std::endian::little) {
        if (n <= 8) {
          // Most nodes: the 8 bytes from the first edge byte are inside the node (a node with
          // a child is at least 16 bytes, and node_make leaves no byte of it unwritten); the
          // least zero byte of their xor with the byte repeated is the first equal one.
          constexpr std::uint64_t ones = 0x0101010101010101ull;
          std::uint64_t w;
          std::memcpy(&w, chars, sizeof w);
          const std::uint64_t x = w ^ (ones * static_cast<unsigned char>(c));
          const std::uint64_t zero = (x - ones) & ~x & (ones << 7);
          at = static_cast<std::size_t>(std::countr_zero(zero)) / 8;  // 8 when none
          if (at >= n) return nullptr;
          return detail::node_children<V, C>(node, n)[at];
        }
      }
      // A vectorised scan beats a search on wide nodes.
      const void* found = std::memchr(chars, c, n);
      if (found == nullptr) return nullptr;
      at = static_cast<std::size_t>(static_cast<const char*>(found) - chars);
      return detail::node_children<V, C>(node, n)[at];
    }
    const auto [pos, found] = detail::locate_edge<T, V>(node, c);
    if (!found) return nullptr;
    return detail::node_children<V, C>(node, detail::node_count(node))[pos];
  }

  void dp(const std::vector<C>& p, detail::dp_flags o, detail::hit_sink<T, V>& sink) const;
  static std::vector<hit_type> answer(detail::hit_sink<T, V>& sink, std::size_t keep);

  index_type idx_{};
  std::size_t size_ = 0;
};

/// A dictionary over byte strings (std::string keys, std::string_view arguments).
template <class V>
using dictionary = basic_dictionary<V, byte_string_traits>;

/// A hit of a byte-string dictionary.
template <class V>
using hit = basic_hit<std::string, V>;

}  // namespace tolvex

// The bodies of the entry points and the engines behind them: here in header-only mode; in
// compiled mode the library holds them for its instances (instances.hpp), and a file using
// another instance includes <tolvex/dictionary_impl.hpp> (or <tolvex/definitions.hpp>).
#if TOLVEX_HEADER_DEFINITIONS
#include "dictionary_impl.hpp"  // IWYU pragma: export
#endif
