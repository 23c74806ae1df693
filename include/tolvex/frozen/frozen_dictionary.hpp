// frozen_dictionary: an immutable dictionary from byte-string keys to values, laid out for
// approximate search and kept as one byte image that can be saved, loaded or memory-mapped.
//
//   tolvex::frozen_dictionary<int> d(std::vector<std::pair<std::string, int>>{
//       {"kitten", 1}, {"sitting", 2}, {"mitten", 3}});
//   d.search("kiten", 2);              // {kitten, 1, 1}, {mitten, 3, 2}
//   d.save("words.tfd");
//   auto e = tolvex::frozen_dictionary<int>::open("words.tfd");   // mapped, ready at once
//   e.nearest("sittin", 1);            // {sitting, 2, 1}
//
// Build once, query many times: the keys sit in two tries, one over the keys and one over the
// reversed keys (static_trie.hpp), and a search splits its error budget between them
// (search.hpp). The query surface is the mutable dictionary's: find, contains, size, iteration
// in key order, search with every option, nearest, and retrieve_l in the order of
// Index::retrieve_l. The byte image is described in docs/format.md and format.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "../portability.hpp"
#include "../utf8/codec.hpp"
#include "format.hpp"
#include "query_surface.hpp"
#include "static_trie.hpp"

namespace tolvex {

namespace detail::frozen {

template <class V>
inline constexpr bool is_string_value = std::is_same_v<V, std::string>;

/// Which keys a frozen dictionary holds: byte strings compared by byte, or UTF-8 strings
/// compared by code point.
struct byte_keys {
  static constexpr bool code_points = false;
};
struct code_point_keys {
  static constexpr bool code_points = true;
};

/// Whether key a comes before key b in the order of Index::retrieve_l: a node's key before its
/// extensions, and sibling subtrees from the greatest byte down.
inline bool retrieve_order(std::string_view a, std::string_view b) noexcept {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end()) return ib != b.end();  // a is a proper prefix of b
  if (ib == b.end()) return false;
  return static_cast<unsigned char>(*ia) > static_cast<unsigned char>(*ib);
}

/// The key with its code points in reverse order, each code point's bytes kept in order: what
/// the reversed trie of a code-point dictionary holds. A code point starts at every byte that is
/// not a continuation byte.
inline void reverse_code_points(std::string_view key, std::string& out) {
  std::size_t end = key.size();
  for (std::size_t j = key.size(); j-- > 0;) {
    if ((static_cast<unsigned char>(key[j]) & 0xC0u) != 0x80u || j == 0) {
      out.append(key.substr(j, end - j));
      end = j;
    }
  }
}

struct test_access;
class walker;
struct scratch;

}  // namespace detail::frozen

/// An immutable dictionary from byte-string keys to values of type V, answering approximate
/// queries; see the top of this header. V is any trivially copyable type or std::string.
/// Copies share the bytes. Thread-safe for concurrent queries (each query has its own scratch).
/// Keys = code_point_keys makes it utf8::frozen_dictionary<V> (utf8/frozen_dictionary.hpp):
/// UTF-8 keys and patterns, checked, with distances in code points, and no retrieve_l.
template <class V, class Keys = detail::frozen::byte_keys>
class frozen_dictionary {
  static constexpr bool code_points = Keys::code_points;
  static_assert(std::is_trivially_copyable_v<V> || std::is_same_v<V, std::string>,
                "tolvex::frozen_dictionary<V>: V must be trivially copyable or std::string, "
                "since values are stored as raw bytes in the dictionary's file image");
  static_assert(alignof(V) <= detail::frozen::section_align,
                "tolvex::frozen_dictionary<V>: V must not be aligned beyond 64 bytes");
  static constexpr bool string_values = detail::frozen::is_string_value<V>;

 public:
  using key_type = std::string;
  using mapped_type = V;
  using size_type = std::size_t;
  using hit_type = basic_hit<std::string, V>;
  /// What find returns: a pointer into the image, or for string values a view of its bytes.
  using value_handle = std::conditional_t<string_values, std::optional<std::string_view>, const V*>;
  /// How iteration shows a value.
  using value_view = std::conditional_t<string_values, std::string_view, const V&>;

  /// The empty dictionary.
  frozen_dictionary() : frozen_dictionary(std::vector<std::pair<std::string, V>>{}) {}

  /// The dictionary of a range of (key, value) pairs (anything a structured binding splits in
  /// two: std::pair, std::tuple, a tolvex::dictionary's entries); a later value of a repeated
  /// key wins.
  /// Sorted input is detected and not sorted again. O(total key bytes) beyond that sort.
  template <class Range>
  requires(!std::same_as<std::remove_cvref_t<Range>, frozen_dictionary>) &&
      requires(const Range& r) {
    std::begin(r) != std::end(r);
  }
  explicit frozen_dictionary(const Range& pairs) { build(pairs); }

  /// Maps a saved dictionary read-only (POSIX mmap). Checks the header and the layout in time
  /// independent of the size; `verify_checksum` also checksums all data (reading all of it).
  /// Throws format_error for a file that is not a valid dictionary of this V.
  TOLVEX_LIBRARY_ENTRY static frozen_dictionary open(const std::string& path,
                                                     bool verify_checksum = false);

  /// Reads a saved dictionary into memory, checking everything open checks and the checksum.
  TOLVEX_LIBRARY_ENTRY static frozen_dictionary load(const std::string& path);

  /// Writes the image to `path`. Throws std::runtime_error when the file cannot be written.
  TOLVEX_LIBRARY_ENTRY void save(const std::string& path) const;

  /// Checksums the data sections against the header. Throws format_error on a mismatch.
  TOLVEX_LIBRARY_ENTRY void verify() const;

  /// The image: what save writes.
  std::span<const unsigned char> bytes() const noexcept { return {bytes_->data(), bytes_->size()}; }

  std::size_t size() const noexcept { return fwd_.keys; }
  bool empty() const noexcept { return size() == 0; }

  /// The value under `key`: a pointer into the image (null when absent), or for string values
  /// a view (nullopt when absent). O(key length x log 256).
  value_handle find(std::string_view key) const {
    if constexpr (code_points) detail::utf8::check(key);
    std::uint32_t node = 0;
    for (const char c : key) {
      node = fwd_.child(node, static_cast<std::uint8_t>(c));
      if (node == 0) return value_handle{};
    }
    if (!fwd_.at(node).final) return value_handle{};
    return handle_of(fwd_.value_of(node));
  }

  bool contains(std::string_view key) const {
    if constexpr (string_values) {
      return find(key).has_value();
    } else {
      return find(key) != nullptr;
    }
  }

  /// Iterates over (key, value) in increasing key order (unsigned bytes, a key before its
  /// extensions). An input iterator; the pair's key is valid until the next increment.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = std::pair<std::string, V>;
    using reference = std::pair<const std::string&, value_view>;

    iterator() = default;
    reference operator*() const { return {key_, d_->view_of(value_)}; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.d_ == b.d_ && (a.d_ == nullptr || a.value_ == b.value_);
    }

   private:
    friend class frozen_dictionary;
    explicit iterator(const frozen_dictionary* d) : d_(d) {
      stack_.push_back({0, 0});
      advance();
    }
    // Pre-order over the forward trie, children pushed greatest first; explicit stack of at
    // most 256 pending siblings per level of the current path.
    void advance() {
      const detail::frozen::trie_view& t = d_->fwd_;
      std::uint64_t guard = 0;
      while (!stack_.empty()) {
        const auto [node, depth] = stack_.back();
        stack_.pop_back();
        if (++guard > t.nodes) detail::frozen::damaged("iteration entered more nodes than exist");
        if (depth > d_->max_key_length_)
          detail::frozen::damaged("a path is longer than the longest key");
        key_.resize(depth);
        if (depth != 0) key_.back() = static_cast<char>(t.labels[node]);
        const auto [lo, hi, final] = t.at(node);
        for (std::uint32_t c = hi; c-- > lo;) stack_.push_back({c, depth + 1});
        if (final) {
          value_ = t.value_of(node);
          return;
        }
      }
      d_ = nullptr;
    }

    const frozen_dictionary* d_ = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack_;
    std::string key_;
    std::uint32_t value_ = 0;
  };

  iterator begin() const { return iterator(this); }
  iterator end() const noexcept { return iterator(); }

  /// The entries within `max_distance` of `pattern`, ordered by distance, then key.
  std::vector<hit_type> search(std::string_view pattern, int max_distance) const {
    search_options o;
    o.max_distance = max_distance;
    return search(pattern, o);
  }

  /// The entries matching under `o`, ordered by distance, then key; the first o.max_results.
  /// Throws std::invalid_argument for a negative max_distance, format_error on damage met.
  TOLVEX_LIBRARY_ENTRY std::vector<hit_type> search(std::string_view pattern,
                                                    const search_options& o) const;

  /// The n entries nearest to `pattern` at any distance (every entry when n >= size()),
  /// ordered by distance, then key. Searches at limits 0, 1, ... until one holds n hits.
  TOLVEX_LIBRARY_ENTRY std::vector<hit_type> nearest(std::string_view pattern, std::size_t n) const;

  /// The values of the keys within `limit` of `pattern`, in the order of Index::retrieve_l on
  /// the index of the same pairs. A limit of -1 matches nothing; below that is
  /// std::invalid_argument.
  TOLVEX_LIBRARY_ENTRY std::vector<V> retrieve_l(int limit, std::string_view pattern) const
      requires(!Keys::code_points);

 private:
  friend struct detail::frozen::test_access;

  // A dictionary without bytes, to be attached at once (open, load).
  struct unbuilt {};
  explicit frozen_dictionary(unbuilt) {}

  // Limits beyond this are answered by the plain table over every key: the band's cells are
  // bytes, and such limits reach most of the dictionary anyway.
  static constexpr int band_max_limit = 120;

  // The header's kind: the value kind, and whether keys are code points.
  static constexpr std::uint32_t kind_field() noexcept {
    using namespace detail::frozen;
    return static_cast<std::uint32_t>(string_values ? value_kind::string : value_kind::trivial) |
           (code_points ? code_point_keys_flag : 0u);
  }

  detail::frozen::file_header header() const {
    detail::frozen::file_header h;
    std::memcpy(&h, bytes_->data(), sizeof h);
    return h;
  }

  // The pattern as the walks read it: bytes, or code points (checked: std::invalid_argument
  // for invalid UTF-8), folded when `fold`.
  using pattern_type = std::conditional_t<code_points, std::u32string, std::string>;
  static pattern_type pattern_of(std::string_view pattern, bool fold);

  // Runs the walks of a query into w: its hits unsorted, each key once. `check_only`: only
  // read the pattern (an empty answer must still refuse an invalid one). `split_at` > 0 (the
  // tests): split there whatever the pattern's length, when a split applies at all.
  void collect(detail::frozen::scratch& s, std::string_view pattern, int k, bool osa, bool prefix,
               bool fold, bool split, bool check_only = false, int split_at = 0) const;

  // Every key, with the plain table (p already folded when `fold`).
  void plain_collect(detail::frozen::walker& w, const pattern_type& p, int k, bool osa, bool prefix,
                     bool fold) const;

  std::vector<hit_type> answer(detail::frozen::walker& w, std::size_t keep) const;

  V value_of(std::uint32_t i) const {
    if constexpr (string_values) {
      return std::string(view_of(i));
    } else {
      V v;
      std::memcpy(&v, values_ + std::size_t{i} * sizeof(V), sizeof(V));
      return v;
    }
  }

  value_view view_of(std::uint32_t i) const {
    if constexpr (string_values) {
      std::uint64_t b, e;
      std::memcpy(&b, values_ + std::size_t{i} * 8, 8);
      std::memcpy(&e, values_ + std::size_t{i} * 8 + 8, 8);
      if (b > e || e > strings_size_) detail::frozen::damaged("string value out of range");
      return std::string_view(reinterpret_cast<const char*>(strings_) + b, e - b);
    } else {
      return *reinterpret_cast<const V*>(values_ + std::size_t{i} * sizeof(V));
    }
  }

  value_handle handle_of(std::uint32_t i) const {
    if constexpr (string_values) {
      return view_of(i);
    } else {
      return &view_of(i);
    }
  }

  template <class Range>
  void build(const Range& pairs);

  // Checks an image's header and layout (O(1) in its size) and points the views into it.
  void attach(std::shared_ptr<detail::frozen::storage> s);

  std::shared_ptr<const detail::frozen::storage> bytes_;
  detail::frozen::trie_view fwd_, bwd_;
  const unsigned char* values_ = nullptr;
  const unsigned char* strings_ = nullptr;
  std::uint64_t strings_size_ = 0;
  std::size_t max_key_length_ = 0;
};

// The build, a template of its range: instantiated where it is used, in either mode.
template <class V, class Keys>
template <class Range>
inline void frozen_dictionary<V, Keys>::build(const Range& pairs) {
  using namespace detail::frozen;
  // Keys back to back, values in input order.
  std::string arena;
  std::vector<std::uint64_t> begin_of{0};
  std::vector<V> vals;
  for (auto&& e : pairs) {
    auto&& [k, v] = e;
    const std::string_view key(k);
    if constexpr (code_points) detail::utf8::check(key);
    arena.append(key);
    begin_of.push_back(arena.size());
    vals.push_back(static_cast<V>(v));
  }
  const std::size_t n = vals.size();
  if (n >= std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("frozen_dictionary: more than 2^32 - 2 keys");
  }
  auto key = [&](std::uint32_t x) {
    return std::string_view(arena).substr(begin_of[x], begin_of[x + 1] - begin_of[x]);
  };
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  bool sorted = true;
  for (std::uint32_t i = 1; i < n && sorted; ++i) sorted = key(i - 1) < key(i);
  if (!sorted) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> by_head(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::string_view k = key(i);
      by_head[i] = {head_of(k.size(), [&](std::size_t j) { return k[j]; }), i};
    }
    sort_by_head(by_head,
                 [&](const auto& x, const auto& y) { return key(x.second) < key(y.second); });
    for (std::uint32_t i = 0; i < n; ++i) order[i] = by_head[i].second;
    // Of equal keys, now adjacent in input order, keep the last.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && key(order[i]) == key(order[i + 1])) continue;
      order[out++] = order[i];
    }
    order.resize(out);
  }
  // Builds the trie of the keys `ids` (in their sorted order, reversed keys when `reversed`)
  // over a copy of them laid out in that order: the level scans then read memory front to
  // back. The final items come back as input numbers.
  auto build_laid_out = [&](const auto& ids, auto id_of, bool reversed) {
    std::string laid;
    laid.reserve(arena.size());
    std::vector<std::uint64_t> at{0};
    at.reserve(ids.size() + 1);
    for (const auto& e : ids) {
      const std::string_view k = key(id_of(e));
      if (reversed) {
        laid.append(k.rbegin(), k.rend());
      } else {
        laid.append(k);
      }
      at.push_back(laid.size());
    }
    std::vector<std::uint32_t> items(ids.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) items[i] = i;
    built_trie t = build_trie(
        items, [&](std::uint32_t x) { return at[x + 1] - at[x]; },
        [&](std::uint32_t x, std::size_t d) { return static_cast<std::uint8_t>(laid[at[x] + d]); });
    for (auto& x : t.final_items) x = id_of(ids[x]);
    return t;
  };
  built_trie f = build_laid_out(
      order, [](std::uint32_t x) { return x; }, false);
  // The reversed keys, sorted by their first 8 bytes and then in full. Code-point keys are
  // reversed by code point (each code point's bytes in order): a copy of the arena holds them.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> by_end(order.size());
  built_trie b;
  if constexpr (code_points) {
    std::string reversed;
    reversed.reserve(arena.size());
    for (std::size_t x = 0; x < n; ++x)
      reverse_code_points(key(static_cast<std::uint32_t>(x)), reversed);
    arena.swap(reversed);  // key(x) now reads the reversed key; its offsets are the same
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string_view k = key(order[i]);
      by_end[i] = {head_of(k.size(), [&](std::size_t j) { return k[j]; }), order[i]};
    }
    sort_by_head(by_end,
                 [&](const auto& x, const auto& y) { return key(x.second) < key(y.second); });
    b = build_laid_out(
        by_end, [](const auto& e) { return e.second; }, false);
  } else {
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string_view k = key(order[i]);
      by_end[i] = {head_of(k.size(), [&](std::size_t j) { return k[k.size() - 1 - j]; }), order[i]};
    }
    sort_by_head(by_end, [&](const auto& x, const auto& y) {
      const std::string_view kx = key(x.second), ky = key(y.second);
      return std::lexicographical_compare(
          kx.rbegin(), kx.rend(), ky.rbegin(), ky.rend(), [](char c, char d) {
            return static_cast<std::uint8_t>(c) < static_cast<std::uint8_t>(d);
          });
    });
    b = build_laid_out(
        by_end, [](const auto& e) { return e.second; }, true);
  }
  const std::size_t keys = f.final_items.size();
  // Key numbers are ranks in key order (`order`); both tries map their final nodes to them.
  std::vector<std::uint32_t> number_of(n);
  for (std::uint32_t r = 0; r < keys; ++r) number_of[order[r]] = r;
  std::vector<std::uint32_t> key_of_forward(keys), key_of_reversed(keys);
  for (std::uint32_t r = 0; r < keys; ++r) {
    key_of_forward[r] = number_of[f.final_items[r]];
    key_of_reversed[r] = number_of[b.final_items[r]];
  }

  file_header h{};
  std::memcpy(h.magic, file_magic, sizeof h.magic);
  h.version = code_points ? code_point_format_version : byte_format_version;
  h.byte_order = byte_order_mark;
  h.header_size = static_cast<std::uint32_t>(header_bytes);
  h.kind = kind_field();
  h.value_size = string_values ? 0 : sizeof(V);
  h.key_count = keys;
  h.fwd_nodes = f.labels.size();
  h.bwd_nodes = b.labels.size();
  h.max_key_length = f.max_depth;
  std::string string_bytes;
  std::vector<std::uint64_t> string_offsets;
  if constexpr (string_values) {
    string_offsets.push_back(0);
    for (std::uint32_t r = 0; r < keys; ++r) {
      string_bytes += vals[order[r]];
      string_offsets.push_back(string_bytes.size());
    }
  }
  const std::size_t value_bytes = string_values ? 8 * (keys + 1) : sizeof(V) * keys;
  const std::size_t sizes[section_count] = {f.labels.size(),
                                            4 * f.first.size(),
                                            8 * f.final_bits.size(),
                                            4 * f.final_rank.size(),
                                            4 * keys,
                                            b.labels.size(),
                                            4 * b.first.size(),
                                            8 * b.final_bits.size(),
                                            4 * b.final_rank.size(),
                                            4 * keys,
                                            value_bytes,
                                            string_bytes.size()};
  std::size_t at = header_bytes;
  for (std::size_t s = 0; s < section_count; ++s) {
    h.sections[s] = {at, sizes[s]};
    at += (sizes[s] + section_align - 1) / section_align * section_align;
  }
  h.file_size = at;
  auto store = storage::owned(at);
  unsigned char* base = store->mutable_data();
  auto put = [&](section s, const void* src) {
    if (sizes[s] != 0) std::memcpy(base + h.sections[s].offset, src, sizes[s]);
  };
  put(fwd_labels, f.labels.data());
  put(fwd_first, f.first.data());
  put(fwd_final, f.final_bits.data());
  put(fwd_rank, f.final_rank.data());
  put(fwd_keys, key_of_forward.data());
  put(bwd_labels, b.labels.data());
  put(bwd_first, b.first.data());
  put(bwd_final, b.final_bits.data());
  put(bwd_rank, b.final_rank.data());
  put(bwd_keys, key_of_reversed.data());
  if constexpr (string_values) {
    put(values, string_offsets.data());
    put(strings, string_bytes.data());
  } else {
    for (std::uint32_t r = 0; r < keys; ++r) {
      std::memcpy(base + h.sections[values].offset + std::size_t{r} * sizeof(V), &vals[order[r]],
                  sizeof(V));
    }
  }
  h.data_checksum = checksum(base + header_bytes, at - header_bytes);
  h.header_checksum = header_checksum_of(h);
  std::memcpy(base, &h, sizeof h);
  attach(std::move(store));
}

}  // namespace tolvex

// The bodies of the queries and of the checks of an image: here in header-only mode; in
// compiled mode the library holds them for its instances (instances.hpp), and a file using
// another value type includes <tolvex/frozen/frozen_dictionary_impl.hpp> (or
// <tolvex/definitions.hpp>).
#if TOLVEX_HEADER_DEFINITIONS
#include "frozen_dictionary_impl.hpp"  // IWYU pragma: export
#endif
