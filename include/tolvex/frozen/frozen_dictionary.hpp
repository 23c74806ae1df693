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

#include "../utf8/codec.hpp"
#include "format.hpp"
#include "query_surface.hpp"
#include "search.hpp"
#include "static_trie.hpp"

namespace tolvex {

namespace detail::frozen {

template <class V>
inline constexpr bool is_string_value = std::is_same_v<V, std::string>;

/// The distance of `key` to `pattern` under the options, by the full table over symbols (bytes
/// or code points, `fold` applied to each): the plain definition the walks are tested against.
/// O(|pattern| x |key|).
template <class Seq, class Fold>
int plain_distance_of(const Seq& pattern, const Seq& key, bool osa, bool prefix, Fold fold) {
  const std::size_t m = pattern.size(), n = key.size();
  std::vector<int> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (std::size_t i = 0; i <= m; ++i) prev[i] = static_cast<int>(i);
  int best = static_cast<int>(m);
  for (std::size_t j = 1; j <= n; ++j) {
    cur[0] = static_cast<int>(j);
    for (std::size_t i = 1; i <= m; ++i) {
      int v = prev[i - 1] + (fold(pattern[i - 1]) != fold(key[j - 1]) ? 1 : 0);
      v = std::min({v, prev[i] + 1, cur[i - 1] + 1});
      if (osa && i >= 2 && j >= 2 && fold(pattern[i - 1]) == fold(key[j - 2]) &&
          fold(pattern[i - 2]) == fold(key[j - 1])) {
        v = std::min(v, prev2[i - 2] + 1);
      }
      cur[i] = v;
    }
    best = std::min(best, cur[m]);
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prefix ? best : prev[m];
}

/// The byte distance of plain_distance_of, ignore_case folding ASCII letters.
inline int plain_distance(std::string_view pattern, std::string_view key, bool osa, bool prefix,
                          bool fold) {
  return plain_distance_of(pattern, key, osa, prefix, [fold](char c) {
    return fold ? fold_byte(static_cast<std::uint8_t>(c)) : static_cast<std::uint8_t>(c);
  });
}

/// The code points of a key read from a code-point dictionary's trie. Throws format_error when
/// they are not valid UTF-8 (only a damaged file holds such a key).
inline void key_code_points(std::string_view key, std::u32string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  for (std::size_t i = 0; i < key.size();) {
    char32_t c;
    const int len = utf8::decode_one(p + i, key.size() - i, c);
    if (len == 0) damaged("a key is not valid UTF-8");
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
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

struct test_access;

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
  static frozen_dictionary open(const std::string& path, bool verify_checksum = false) {
    frozen_dictionary d(unbuilt{});
    d.attach(detail::frozen::storage::map(path));
    if (verify_checksum) d.verify();
    return d;
  }

  /// Reads a saved dictionary into memory, checking everything open checks and the checksum.
  static frozen_dictionary load(const std::string& path) {
    frozen_dictionary d(unbuilt{});
    d.attach(detail::frozen::storage::read(path));
    d.verify();
    return d;
  }

  /// Writes the image to `path`. Throws std::runtime_error when the file cannot be written.
  void save(const std::string& path) const {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f || std::fwrite(bytes_->data(), 1, bytes_->size(), f.get()) != bytes_->size() ||
        std::fflush(f.get()) != 0) {
      throw std::runtime_error("tolvex: cannot write " + path);
    }
  }

  /// Checksums the data sections against the header. Throws format_error on a mismatch.
  void verify() const {
    const auto h = header();
    const std::uint64_t sum =
        detail::frozen::checksum(bytes_->data() + detail::frozen::header_bytes,
                                 bytes_->size() - detail::frozen::header_bytes);
    if (sum != h.data_checksum) throw format_error("checksum mismatch: the data is damaged");
  }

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
  std::vector<hit_type> search(std::string_view pattern, const search_options& o) const {
    if (o.max_distance < 0) {
      throw std::invalid_argument("frozen_dictionary::search: negative max_distance");
    }
    detail::frozen::scratch_lease lease;
    detail::frozen::walker& w = lease.get().walk;
    collect(lease.get(), pattern, o.max_distance, o.transpositions, o.prefix, o.ignore_case, true,
            o.max_results == 0);
    return answer(w, o.max_results);
  }

  /// The n entries nearest to `pattern` at any distance (every entry when n >= size()),
  /// ordered by distance, then key. Searches at limits 0, 1, ... until one holds n hits.
  std::vector<hit_type> nearest(std::string_view pattern, std::size_t n) const {
    detail::frozen::scratch_lease lease;
    detail::frozen::walker& w = lease.get().walk;
    if (n == 0 || empty()) {
      collect(lease.get(), pattern, 0, false, false, false, true, true);  // checks the pattern
      return {};
    }
    const int all = static_cast<int>(std::max<std::size_t>(pattern.size(), max_key_length_));
    for (int k = 0;; ++k) {
      collect(lease.get(), pattern, k, false, false, false, true);
      if (w.hits.size() >= n || w.hits.size() >= size() || k >= all) break;
    }
    return answer(w, n);
  }

  /// The values of the keys within `limit` of `pattern`, in the order of Index::retrieve_l on
  /// the index of the same pairs. A limit of -1 matches nothing; below that is
  /// std::invalid_argument.
  std::vector<V> retrieve_l(int limit, std::string_view pattern) const requires(!code_points) {
    if (limit < -1) throw std::invalid_argument("frozen_dictionary::retrieve_l: limit below -1");
    if (limit < 0 || empty()) return {};
    detail::frozen::scratch_lease lease;
    detail::frozen::walker& w = lease.get().walk;
    collect(lease.get(), pattern, limit, false, false, false, true);
    auto key = [&w](const detail::frozen::raw_hit& h) {
      return std::string_view(w.keys).substr(h.key_offset, h.key_length);
    };
    std::sort(w.hits.begin(), w.hits.end(), [&](const auto& a, const auto& b) {
      return detail::frozen::retrieve_order(key(a), key(b));
    });
    std::vector<V> out;
    out.reserve(w.hits.size());
    for (std::size_t i = 0; i < w.hits.size(); ++i) {
      if (i != 0 && w.hits[i].value == w.hits[i - 1].value) continue;
      out.push_back(value_of(w.hits[i].value));
    }
    return out;
  }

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
  static pattern_type pattern_of(std::string_view pattern, bool fold) {
    if (pattern.size() > (std::size_t{1} << 30)) {
      throw std::length_error("frozen_dictionary: pattern longer than 2^30 bytes");
    }
    pattern_type p;
    if constexpr (code_points) {
      p.reserve(pattern.size());
      detail::utf8::decode(pattern, p);
      if (fold) {
        for (char32_t& c : p) c = detail::utf8::fold(c);
      }
    } else {
      p.assign(pattern);
      if (fold) {
        for (char& c : p)
          c = static_cast<char>(detail::frozen::fold_byte(static_cast<std::uint8_t>(c)));
      }
    }
    return p;
  }

  // Runs the walks of a query into w: its hits unsorted, each key once. `check_only`: only
  // read the pattern (an empty answer must still refuse an invalid one). `split_at` > 0 (the
  // tests): split there whatever the pattern's length, when a split applies at all.
  void collect(detail::frozen::scratch& s, std::string_view pattern, int k, bool osa, bool prefix,
               bool fold, bool split, bool check_only = false, int split_at = 0) const {
    detail::frozen::walker& w = s.walk;
    w.clear();
    const pattern_type p = pattern_of(pattern, fold);
    if (check_only || empty()) return;
    const int m = static_cast<int>(p.size());
    // Every key is within max(m, longest key) (within m with prefixes): a larger limit only
    // widens the band.
    const int all = prefix ? m : static_cast<int>(std::max<std::size_t>(p.size(), max_key_length_));
    k = std::min(k, all);
    if (k > band_max_limit) {
      plain_collect(w, p, k, osa, prefix, fold);
      return;
    }
    detail::frozen::walk_query q;
    if constexpr (code_points) {
      q.code_points = p.data();
    } else {
      q.pattern = reinterpret_cast<const std::uint8_t*>(p.data());
    }
    q.m = m;
    q.k = k;
    q.fold = fold;
    q.osa = osa;
    q.prefix = prefix;
    // Patterns too short to split (measured on the word list: at k = 1 the split pays from 3
    // bytes on, at larger limits from 6) walk unsplit, by the row automaton when it applies.
    const int unsplit_max = k == 1 ? 2 : 5;
    if (!split || prefix || k == 0 || (split_at <= 0 && m <= unsplit_max) || split_at >= m) {
      if (!code_points && split && !osa && !prefix &&
          m <= detail::frozen::row_automaton_walker::max_pattern && k < 8) {
        s.rows.walk(fwd_, q, max_key_length_, w);
      } else {
        w.walk<code_points>(fwd_, q, max_key_length_);
      }
      return;
    }
    const int ef = osa ? (k + 1) / 2 : k / 2;
    const int eb = osa ? k - ef : k - 1 - ef;
    // The split point. At k = 2 (the forward half within 1 error, the backward one exact) an odd
    // pattern gives the forward walk the longer half, and a pattern of 6 gives it 4: measured on
    // the word list, those cut the nodes entered by a sixth to a third at those lengths; even
    // lengths from 8 on are best split in the middle.
    if (split_at <= 0) split_at = k == 2 && !osa ? std::max(4, (m + 1) / 2) : m / 2;
    q.m1 = split_at;
    q.e1 = ef;
    w.walk<code_points>(fwd_, q, max_key_length_);
    const pattern_type r(p.rbegin(), p.rend());
    if constexpr (code_points) {
      q.code_points = r.data();
    } else {
      q.pattern = reinterpret_cast<const std::uint8_t*>(r.data());
    }
    q.m1 = m - split_at;
    q.e1 = eb;
    q.reversed = true;
    const std::size_t first_backward = w.hits.size();
    w.walk<code_points>(bwd_, q, max_key_length_);
    // Drop the keys the forward walk found already.
    w.seen.clear();
    for (std::size_t i = 0; i < first_backward; ++i) w.seen.push_back(w.hits[i].value);
    std::sort(w.seen.begin(), w.seen.end());
    std::size_t out = first_backward;
    for (std::size_t i = first_backward; i < w.hits.size(); ++i) {
      const detail::frozen::raw_hit h = w.hits[i];
      if (!std::binary_search(w.seen.begin(), w.seen.end(), h.value)) w.hits[out++] = h;
    }
    w.hits.resize(out);
  }

  // Every key, with the plain table (p already folded when `fold`).
  void plain_collect(detail::frozen::walker& w, const pattern_type& p, int k, bool osa, bool prefix,
                     bool fold) const {
    std::u32string key;
    for (iterator it = begin(); it != end(); ++it) {
      int dist;
      if constexpr (code_points) {
        detail::frozen::key_code_points(it.key_, key);
        dist = detail::frozen::plain_distance_of(
            p, key, osa, prefix, [fold](char32_t c) { return fold ? detail::utf8::fold(c) : c; });
      } else {
        dist = detail::frozen::plain_distance(p, it.key_, osa, prefix, fold);
      }
      if (dist > k) continue;
      const auto offset = static_cast<std::uint32_t>(w.keys.size());
      w.keys += it.key_;
      w.hits.push_back({it.value_, static_cast<std::uint32_t>(dist), offset,
                        static_cast<std::uint32_t>(it.key_.size())});
    }
  }

  std::vector<hit_type> answer(detail::frozen::walker& w, std::size_t keep) const {
    auto key = [&w](const detail::frozen::raw_hit& h) {
      return std::string_view(w.keys).substr(h.key_offset, h.key_length);
    };
    // Key numbers are ranks in key order: (distance, number) is (distance, key).
    std::sort(w.hits.begin(), w.hits.end(), [](const auto& a, const auto& b) {
      return a.distance != b.distance ? a.distance < b.distance : a.value < b.value;
    });
    std::vector<hit_type> out;
    out.reserve(std::min(keep, w.hits.size()));
    if constexpr (!string_values) {
      // The values lie scattered: ask for the lines of all of them before reading any.
      for (std::size_t i = 0; i < w.hits.size() && i < keep; ++i) {
        detail::frozen::prefetch(values_ + std::size_t{w.hits[i].value} * sizeof(V));
      }
    }
    for (std::size_t i = 0; i < w.hits.size() && out.size() < keep; ++i) {
      // Only a damaged trie (overlapping child ranges) can lead a walk to a key twice.
      if (i != 0 && w.hits[i].value == w.hits[i - 1].value) continue;
      out.push_back(hit_type{std::string(key(w.hits[i])), value_of(w.hits[i].value),
                             static_cast<int>(w.hits[i].distance)});
    }
    return out;
  }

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
  void build(const Range& pairs) {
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
          [&](std::uint32_t x, std::size_t d) {
            return static_cast<std::uint8_t>(laid[at[x] + d]);
          });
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
        by_end[i] = {head_of(k.size(), [&](std::size_t j) { return k[k.size() - 1 - j]; }),
                     order[i]};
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

  // Checks an image's header and layout (O(1) in its size) and points the views into it.
  void attach(std::shared_ptr<detail::frozen::storage> s) {
    using namespace detail::frozen;
    const std::size_t size = s->size();
    if (size < header_bytes) throw format_error("not a frozen dictionary: file too short");
    file_header h;
    std::memcpy(&h, s->data(), sizeof h);
    if (std::memcmp(h.magic, file_magic, sizeof h.magic) != 0) {
      throw format_error("not a frozen dictionary: bad magic");
    }
    if (h.byte_order != byte_order_mark) {
      throw format_error(h.byte_order == 0x04030201u
                             ? "frozen dictionary written on a machine of the other byte order"
                             : "frozen dictionary: bad byte order mark");
    }
    if (h.version != byte_format_version && h.version != code_point_format_version) {
      throw format_error("frozen dictionary of format version " + std::to_string(h.version) +
                         "; this build reads versions " + std::to_string(byte_format_version) +
                         " and " + std::to_string(code_point_format_version));
    }
    if (h.header_checksum != header_checksum_of(h)) {
      throw format_error("frozen dictionary: header checksum mismatch");
    }
    if (h.header_size != header_bytes) throw format_error("frozen dictionary: bad header size");
    const bool file_code_points = (h.kind & code_point_keys_flag) != 0;
    if (h.version != (file_code_points ? code_point_format_version : byte_format_version)) {
      throw format_error("frozen dictionary: the format version does not match its key kind");
    }
    if (file_code_points != code_points) {
      throw format_error(
          file_code_points
              ? "frozen dictionary of UTF-8 keys compared by code point: open it as "
                "tolvex::utf8::frozen_dictionary"
              : "frozen dictionary of byte-string keys: open it as tolvex::frozen_dictionary");
    }
    if (h.kind != kind_field() || h.value_size != (string_values ? 0 : sizeof(V))) {
      throw format_error("frozen dictionary holds another value type");
    }
    if (h.file_size != size)
      throw format_error("frozen dictionary: file size differs from header (truncated?)");
    constexpr std::uint64_t node_max = trie_view::link_mask - 1;
    if (h.fwd_nodes == 0 || h.bwd_nodes == 0 || h.fwd_nodes > node_max || h.bwd_nodes > node_max ||
        h.key_count > h.fwd_nodes || h.key_count > h.bwd_nodes || h.max_key_length >= h.fwd_nodes ||
        h.max_key_length >= h.bwd_nodes) {
      throw format_error("frozen dictionary: inconsistent counts");
    }
    const std::uint64_t fw = (h.fwd_nodes + 63) / 64, bw = (h.bwd_nodes + 63) / 64;
    const std::uint64_t expect[section_count] = {
        h.fwd_nodes,
        4 * (h.fwd_nodes + 1),
        8 * fw,
        4 * fw,
        4 * h.key_count,
        h.bwd_nodes,
        4 * (h.bwd_nodes + 1),
        8 * bw,
        4 * bw,
        4 * h.key_count,
        string_values ? 8 * (h.key_count + 1) : h.value_size * h.key_count,
        h.sections[strings].size};
    for (std::size_t i = 0; i < section_count; ++i) {
      const section_entry e = h.sections[i];
      if (e.size != expect[i])
        throw format_error("frozen dictionary: section " + std::to_string(i) +
                           " has the wrong size");
      if (e.offset % section_align != 0 || e.offset < header_bytes || e.offset > size ||
          e.size > size - e.offset) {
        throw format_error("frozen dictionary: section " + std::to_string(i) + " out of range");
      }
    }
    if (!string_values && h.sections[strings].size != 0) {
      throw format_error("frozen dictionary: string bytes in a dictionary of fixed-size values");
    }
    const unsigned char* base = s->data();
    auto view = [&](section l, section f, section fb, section fr, section fk, std::uint64_t nodes) {
      trie_view t;
      t.labels = base + h.sections[l].offset;
      t.first = reinterpret_cast<const std::uint32_t*>(base + h.sections[f].offset);
      t.final_bits = reinterpret_cast<const std::uint64_t*>(base + h.sections[fb].offset);
      t.final_rank = reinterpret_cast<const std::uint32_t*>(base + h.sections[fr].offset);
      t.key_of_final = reinterpret_cast<const std::uint32_t*>(base + h.sections[fk].offset);
      t.nodes = static_cast<std::uint32_t>(nodes);
      t.keys = static_cast<std::uint32_t>(h.key_count);
      if ((t.first[0] & trie_view::link_mask) != 1) {
        throw format_error("frozen dictionary: bad root link");
      }
      if ((t.first[nodes] & trie_view::link_mask) != nodes)
        throw format_error("frozen dictionary: bad last link");
      return t;
    };
    fwd_ = view(fwd_labels, fwd_first, fwd_final, fwd_rank, fwd_keys, h.fwd_nodes);
    bwd_ = view(bwd_labels, bwd_first, bwd_final, bwd_rank, bwd_keys, h.bwd_nodes);
    values_ = base + h.sections[values].offset;
    strings_ = base + h.sections[strings].offset;
    strings_size_ = h.sections[strings].size;
    max_key_length_ = static_cast<std::size_t>(h.max_key_length);
    bytes_ = std::move(s);
  }

  std::shared_ptr<const detail::frozen::storage> bytes_;
  detail::frozen::trie_view fwd_, bwd_;
  const unsigned char* values_ = nullptr;
  const unsigned char* strings_ = nullptr;
  std::uint64_t strings_size_ = 0;
  std::size_t max_key_length_ = 0;
};

namespace detail::frozen {

/// The tests' and the fuzzer's way in: the unsplit forward walk (the oracle of the split), the
/// plain table, and a dictionary over a copy of any bytes (checked as open checks a file).
struct test_access {
  template <class V, class Keys = byte_keys>
  static frozen_dictionary<V, Keys> adopt(std::span<const unsigned char> image) {
    auto s = storage::owned(image.size());
    if (!image.empty()) std::memcpy(s->mutable_data(), image.data(), image.size());
    frozen_dictionary<V, Keys> d(typename frozen_dictionary<V, Keys>::unbuilt{});
    d.attach(std::move(s));
    return d;
  }
  template <class V, class Keys>
  static std::vector<typename frozen_dictionary<V, Keys>::hit_type> search_unsplit(
      const frozen_dictionary<V, Keys>& d, std::string_view pattern, const search_options& o) {
    scratch s;
    d.collect(s, pattern, o.max_distance, o.transpositions, o.prefix, o.ignore_case, false);
    return d.answer(s.walk, o.max_results);
  }
  // The split walks with the pattern split after `at` symbols (0 < at < its length).
  template <class V, class Keys>
  static std::vector<typename frozen_dictionary<V, Keys>::hit_type> search_split_at(
      const frozen_dictionary<V, Keys>& d, std::string_view pattern, const search_options& o,
      int at) {
    scratch s;
    d.collect(s, pattern, o.max_distance, o.transpositions, o.prefix, o.ignore_case, true, false,
              at);
    return d.answer(s.walk, o.max_results);
  }
  template <class V, class Keys>
  static std::vector<typename frozen_dictionary<V, Keys>::hit_type> search_plain(
      const frozen_dictionary<V, Keys>& d, std::string_view pattern, const search_options& o) {
    walker w;
    d.plain_collect(w, d.pattern_of(pattern, o.ignore_case), o.max_distance, o.transpositions,
                    o.prefix, o.ignore_case);
    return d.answer(w, o.max_results);
  }
};

}  // namespace detail::frozen

}  // namespace tolvex
