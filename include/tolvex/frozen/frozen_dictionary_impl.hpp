// The bodies of frozen_dictionary's queries (the split search of search.hpp, the plain table),
// its build and the checks of an image (frozen_dictionary.hpp has the class). Included by
// frozen_dictionary.hpp in header-only mode; in compiled mode only by a file that uses a
// frozen dictionary the library does not hold (see <tolvex/definitions.hpp>).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../portability.hpp"
#include "../utf8/codec.hpp"
#include "format.hpp"
#include "frozen_dictionary.hpp"
#include "search.hpp"
#include "static_trie.hpp"

namespace tolvex {

namespace detail::frozen {

/// The distance of `key` to `pattern` under the options, by the full table over symbols (bytes
/// or code points, `fold` applied to each): the plain definition the walks are tested against.
/// O(|pattern| x |key|).
template <class Seq, class Fold>
int plain_distance_of(const Seq& pattern, const Seq& key, bool osa, bool prefix, Fold fold) {
  // The table is filled one key symbol at a time. Row j holds, for each pattern prefix of i
  // symbols, the distance to the first j key symbols. Only three rows are kept: cur for j, prev
  // for j - 1 and prev2 for j - 2, which the transposition step needs.
  const std::size_t m = pattern.size(), n = key.size();
  std::vector<int> prev2(m + 1), prev(m + 1), cur(m + 1);
  // Row 0 is the distance of each pattern prefix to the empty key: i deletions.
  for (std::size_t i = 0; i <= m; ++i) prev[i] = static_cast<int>(i);
  // With prefixes, the empty key prefix counts too, at distance m.
  int best = static_cast<int>(m);
  for (std::size_t j = 1; j <= n; ++j) {
    cur[0] = static_cast<int>(j);
    for (std::size_t i = 1; i <= m; ++i) {
      // This is the diagonal step: a match costs 0 and a substitution costs 1.
      int v = prev[i - 1] + (fold(pattern[i - 1]) != fold(key[j - 1]) ? 1 : 0);
      // These are the vertical and horizontal steps: a pattern symbol left out, or a key symbol
      // left out, at 1 each.
      v = std::min({v, prev[i] + 1, cur[i - 1] + 1});
      // An adjacent swap costs 1 from two rows back. For example, "ab" against "ba" gives prev2[0]
      // + 1 = 1 at i = j = 2, where substitutions alone would give 2.
      if (osa && i >= 2 && j >= 2 && fold(pattern[i - 1]) == fold(key[j - 2]) &&
          fold(pattern[i - 2]) == fold(key[j - 1])) {
        v = std::min(v, prev2[i - 2] + 1);
      }
      cur[i] = v;
    }
    // Prefix mode takes the best over every key prefix. For example, pattern "ab" against key
    // "abc" gives 0 here at j = 2, while the full distance is 1.
    best = std::min(best, cur[m]);
    // This rotation leaves the newest row in prev. That is why the full distance is read from
    // prev[m], which is still row 0's m when the key is empty.
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prefix ? best : prev[m];
}

/// The byte distance of plain_distance_of, ignore_case folding ASCII letters.
inline int plain_distance(std::string_view pattern, std::string_view key, bool osa, bool prefix,
                          bool fold) {
  // Bytes are compared as unsigned values, so bytes above 127 compare by value and are never
  // folded.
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
    // decode_one gives the byte length of one code point, or 0 when the bytes at i do not start a
    // valid one.
    const int len = utf8::decode_one(p + i, key.size() - i, c);
    if (len == 0) damaged("a key is not valid UTF-8");
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
}
}  // namespace detail::frozen

template <class V, class Keys>
TOLVEX_ENTRY_INLINE frozen_dictionary<V, Keys> frozen_dictionary<V, Keys>::open(
    const std::string& path, bool verify_checksum) {
  frozen_dictionary d(unbuilt{});
  // attach runs every header and section check before any query can touch the mapping.
  d.attach(detail::frozen::storage::map(path));
  // The checksum reads every data byte, which a mapping otherwise only touches on demand, so it
  // runs only when asked for.
  if (verify_checksum) d.verify();
  return d;
}

template <class V, class Keys>
TOLVEX_ENTRY_INLINE frozen_dictionary<V, Keys> frozen_dictionary<V, Keys>::load(
    const std::string& path) {
  frozen_dictionary d(unbuilt{});
  d.attach(detail::frozen::storage::read(path));
  // load reads the whole file into memory anyway, so it always sums it.
  d.verify();
  return d;
}

template <class V, class Keys>
TOLVEX_ENTRY_INLINE void frozen_dictionary<V, Keys>::save(const std::string& path) const {
  // The deleter closes the file on every path, including the throw below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
  // The flush is checked so that a write error still held in the stdio buffer also reaches the
  // exception.
  if (!f || std::fwrite(bytes_->data(), 1, bytes_->size(), f.get()) != bytes_->size() ||
      std::fflush(f.get()) != 0) {
    throw std::runtime_error("tolvex: cannot write " + path);
  }
}

template <class V, class Keys>
TOLVEX_ENTRY_INLINE void frozen_dictionary<V, Keys>::verify() const {
  const auto h = header();
  // The sum covers only the bytes after the header; the header's own checksum is checked in
  // attach.
  const std::uint64_t sum = detail::frozen::checksum(bytes_->data() + detail::frozen::header_bytes,
                                                     bytes_->size() - detail::frozen::header_bytes);
  if (sum != h.data_checksum) throw format_error("checksum mismatch: the data is damaged");
}

template <class V, class Keys>
TOLVEX_ENTRY_INLINE auto frozen_dictionary<V, Keys>::search(std::string_view pattern,
                                                            const search_options& o) const
    -> std::vector<hit_type> {
  // A limit of 0 is allowed and asks for exact matches only.
  if (o.max_distance < 0) {
    throw std::invalid_argument("frozen_dictionary::search: negative max_distance");
  }
  detail::frozen::scratch_lease lease;
  detail::frozen::walker& w = lease.get().walk;
  // With max_results 0 the pattern is still decoded and length-checked, so a bad pattern throws
  // exactly as in a real search, but no walk runs.
  collect(lease.get(), pattern, o.max_distance, o.transpositions, o.prefix, o.ignore_case, true,
          o.max_results == 0);
  return answer(w, o.max_results);
}

template <class V, class Keys>
TOLVEX_ENTRY_INLINE auto frozen_dictionary<V, Keys>::nearest(std::string_view pattern,
                                                             std::size_t n) const
    -> std::vector<hit_type> {
  detail::frozen::scratch_lease lease;
  detail::frozen::walker& w = lease.get().walk;
  // Even when nothing can be returned, the pattern is checked so that invalid input throws the
  // same way.
  if (n == 0 || empty()) {
    collect(lease.get(), pattern, 0, false, false, false, true, true);  // checks the pattern
    return {};
  }
  // No key is farther than max(pattern length, longest key), which bounds the loop.
  const int all = static_cast<int>(std::max<std::size_t>(pattern.size(), max_key_length_));
  // The limit grows from 0 and each collect redoes the walk from a cleared walker. For example,
  // with n = 3, k = 0 finds 1 key and k = 1 finds 4, so the loop stops and answer keeps the 3
  // nearest.
  for (int k = 0;; ++k) {
    collect(lease.get(), pattern, k, false, false, false, true);
    if (w.hits.size() >= n || w.hits.size() >= size() || k >= all) break;
  }
  return answer(w, n);
}

template <class V, class Keys>
TOLVEX_ENTRY_INLINE std::vector<V> frozen_dictionary<V, Keys>::retrieve_l(
    int limit, std::string_view pattern) const requires(!Keys::code_points) {
  // -1 is accepted and yields an empty result, as any negative limit that passes this check does.
  if (limit < -1) throw std::invalid_argument("frozen_dictionary::retrieve_l: limit below -1");
  if (limit < 0 || empty()) return {};
  detail::frozen::scratch_lease lease;
  detail::frozen::walker& w = lease.get().walk;
  collect(lease.get(), pattern, limit, false, false, false, true);
  // Hits hold offsets into the walker's shared key buffer, not keys of their own.
  auto key = [&w](const detail::frozen::raw_hit& h) {
    return std::string_view(w.keys).substr(h.key_offset, h.key_length);
  };
  // After this sort, repeats of one key number lie next to each other, so the loop below keeps one
  // value per key.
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

template <class V, class Keys>
inline auto frozen_dictionary<V, Keys>::pattern_of(std::string_view pattern, bool fold)
    -> pattern_type {
  // This cap keeps the length within int, the type that m and the limits below use.
  if (pattern.size() > (std::size_t{1} << 30)) {
    throw std::length_error("frozen_dictionary: pattern longer than 2^30 bytes");
  }
  pattern_type p;
  if constexpr (code_points) {
    p.reserve(pattern.size());
    detail::utf8::decode(pattern, p);
    if (fold) {
      // Folding is applied per code point after decoding, never to raw bytes.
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

template <class V, class Keys>
inline void frozen_dictionary<V, Keys>::collect(detail::frozen::scratch& s,
                                                std::string_view pattern, int k, bool osa,
                                                bool prefix, bool fold, bool split, bool check_only,
                                                int split_at) const {
  detail::frozen::walker& w = s.walk;
  // The walker is cleared first, so a throw from pattern_of, or an early return, leaves no hits
  // from an earlier query.
  w.clear();
  const pattern_type p = pattern_of(pattern, fold);
  // This return comes after pattern_of so that check-only calls throw the same exceptions as
  // searches.
  if (check_only || empty()) return;
  const int m = static_cast<int>(p.size());
  // Every key is within max(m, longest key) (within m with prefixes): a larger limit only
  // widens the band.
  const int all = prefix ? m : static_cast<int>(std::max<std::size_t>(p.size(), max_key_length_));
  // For example, with m = 3, a longest key of 5 and k = 100, k becomes 5, or 3 with prefixes.
  k = std::min(k, all);
  // Above the band limit, every key is scored by the plain table instead of being walked.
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
  // An explicit split_at in range always splits. Otherwise short patterns stay whole: at k = 1, a
  // pattern of 2 walks unsplit and one of 3 splits.
  if (!split || prefix || k == 0 || (split_at <= 0 && m <= unsplit_max) || split_at >= m) {
    // The row automaton is taken only for byte keys, no transpositions, no prefixes, a short
    // pattern and k below 8. A call with split false never takes it, so the unsplit oracle always
    // uses the plain forward walk.
    if (!code_points && split && !osa && !prefix &&
        m <= detail::frozen::row_automaton_walker::max_pattern && k < 8) {
      s.rows.walk(fwd_, q, max_key_length_, w);
    } else {
      w.walk<code_points>(fwd_, q, max_key_length_);
    }
    return;
  }
  // These are the error budgets of the two halves. Without transpositions they sum to k - 1, and
  // with them to k. For example, k = 3 gives 1 and 1, or 2 and 1; the extra one allows for a swap
  // that straddles the split and costs in both halves.
  const int ef = osa ? (k + 1) / 2 : k / 2;
  const int eb = osa ? k - ef : k - 1 - ef;
  // The split point. At k = 2 (the forward half within 1 error, the backward one exact) an odd
  // pattern gives the forward walk the longer half, and a pattern of 6 gives it 4: measured on
  // the word list, those cut the nodes entered by a sixth to a third at those lengths; even
  // lengths from 8 on are best split in the middle.
  if (split_at <= 0) split_at = k == 2 && !osa ? std::max(4, (m + 1) / 2) : m / 2;
  // The forward walk allows at most e1 errors within the first m1 symbols and k in all.
  q.m1 = split_at;
  q.e1 = ef;
  w.walk<code_points>(fwd_, q, max_key_length_);
  // The backward trie is walked with the reversed pattern, so the pattern's tail becomes the first
  // m - split_at symbols under the budget eb.
  const pattern_type r(p.rbegin(), p.rend());
  if constexpr (code_points) {
    q.code_points = r.data();
  } else {
    q.pattern = reinterpret_cast<const std::uint8_t*>(r.data());
  }
  q.m1 = m - split_at;
  q.e1 = eb;
  q.reversed = true;
  // Hits before this index came from the forward walk and are kept as they are.
  const std::size_t first_backward = w.hits.size();
  w.walk<code_points>(bwd_, q, max_key_length_);
  // Drop the keys the forward walk found already.
  w.seen.clear();
  for (std::size_t i = 0; i < first_backward; ++i) w.seen.push_back(w.hits[i].value);
  std::sort(w.seen.begin(), w.seen.end());
  std::size_t out = first_backward;
  // Kept backward hits are moved down over the dropped ones in place, and out ends as the new
  // size.
  for (std::size_t i = first_backward; i < w.hits.size(); ++i) {
    const detail::frozen::raw_hit h = w.hits[i];
    if (!std::binary_search(w.seen.begin(), w.seen.end(), h.value)) w.hits[out++] = h;
  }
  w.hits.resize(out);
}

template <class V, class Keys>
inline void frozen_dictionary<V, Keys>::plain_collect(detail::frozen::walker& w,
                                                      const pattern_type& p, int k, bool osa,
                                                      bool prefix, bool fold) const {
  // One buffer is reused for the decoded code points of every key.
  std::u32string key;
  // Every key is scored, at a cost of pattern length times key length each.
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
    // The key's bytes are appended to the walker's buffer, and the hit records where they start
    // and how long they are.
    const auto offset = static_cast<std::uint32_t>(w.keys.size());
    w.keys += it.key_;
    // The hit's fields are the key number, the distance, the offset into w.keys and the key's byte
    // length.
    w.hits.push_back({it.value_, static_cast<std::uint32_t>(dist), offset,
                      static_cast<std::uint32_t>(it.key_.size())});
  }
}

template <class V, class Keys>
inline auto frozen_dictionary<V, Keys>::answer(detail::frozen::walker& w, std::size_t keep) const
    -> std::vector<hit_type> {
  auto key = [&w](const detail::frozen::raw_hit& h) {
    return std::string_view(w.keys).substr(h.key_offset, h.key_length);
  };
  // Key numbers are ranks in key order: (distance, number) is (distance, key).
  std::sort(w.hits.begin(), w.hits.end(), [](const auto& a, const auto& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.value < b.value;
  });
  std::vector<hit_type> out;
  out.reserve(std::min(keep, w.hits.size()));
  // String values are read through offsets, so only fixed-size values are prefetched.
  if constexpr (!string_values) {
    // The values lie scattered: ask for the lines of all of them before reading any.
    for (std::size_t i = 0; i < w.hits.size() && i < keep; ++i) {
      // A fixed-size value lies at its key number times sizeof(V) in the values section.
      detail::frozen::prefetch(values_ + std::size_t{w.hits[i].value} * sizeof(V));
    }
  }
  for (std::size_t i = 0; i < w.hits.size() && out.size() < keep; ++i) {
    // Only a damaged trie (overlapping child ranges) can lead a walk to a key twice.
    if (i != 0 && w.hits[i].value == w.hits[i - 1].value) continue;
    // Each key is copied out of the walker's buffer, which the next query on this scratch reuses.
    out.push_back(hit_type{std::string(key(w.hits[i])), value_of(w.hits[i].value),
                           static_cast<int>(w.hits[i].distance)});
  }
  return out;
}

template <class V, class Keys>
inline void frozen_dictionary<V, Keys>::attach(std::shared_ptr<detail::frozen::storage> s) {
  using namespace detail::frozen;
  const std::size_t size = s->size();
  if (size < header_bytes) throw format_error("not a frozen dictionary: file too short");
  file_header h;
  // The header is copied out of the storage before its fields are read, so none of them is read in
  // place from the raw bytes.
  std::memcpy(&h, s->data(), sizeof h);
  if (std::memcmp(h.magic, file_magic, sizeof h.magic) != 0) {
    throw format_error("not a frozen dictionary: bad magic");
  }
  if (h.byte_order != byte_order_mark) {
    // A mark that reads as 0x04030201 is reported as written in the other byte order; any other
    // wrong mark is reported as bad.
    throw format_error(h.byte_order == 0x04030201u
                           ? "frozen dictionary written on a machine of the other byte order"
                           : "frozen dictionary: bad byte order mark");
  }
  if (h.version != byte_format_version && h.version != code_point_format_version) {
    throw format_error("frozen dictionary of format version " + std::to_string(h.version) +
                       "; this build reads versions " + std::to_string(byte_format_version) +
                       " and " + std::to_string(code_point_format_version));
  }
  // The header's own checksum is checked before its sizes and offsets are used below.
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
  // String values are recorded with a value size of 0.
  if (h.kind != kind_field() || h.value_size != (string_values ? 0 : sizeof(V))) {
    throw format_error("frozen dictionary holds another value type");
  }
  if (h.file_size != size)
    throw format_error("frozen dictionary: file size differs from header (truncated?)");
  // Node counts stay below link_mask, so every node index fits in the link bits of first[].
  constexpr std::uint64_t node_max = trie_view::link_mask - 1;
  if (h.fwd_nodes == 0 || h.bwd_nodes == 0 || h.fwd_nodes > node_max || h.bwd_nodes > node_max ||
      h.key_count > h.fwd_nodes || h.key_count > h.bwd_nodes || h.max_key_length >= h.fwd_nodes ||
      h.max_key_length >= h.bwd_nodes) {
    throw format_error("frozen dictionary: inconsistent counts");
  }
  // Final bits take one 64-bit word per 64 nodes, rounded up. For example, 130 nodes give 3 words:
  // 24 bytes of bits and 12 bytes of ranks.
  const std::uint64_t fw = (h.fwd_nodes + 63) / 64, bw = (h.bwd_nodes + 63) / 64;
  // Each first[] section has nodes + 1 entries, with the last one checked below. String values
  // have key_count + 1 offsets of 8 bytes each. The strings section is taken at its stated size
  // and is limited separately below.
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
      throw format_error("frozen dictionary: section " + std::to_string(i) + " has the wrong size");
    // offset is compared with size first, so size - offset cannot wrap and a huge offset or size
    // is still caught.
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
    // The root's children begin at node 1, and the entry after the last node must link to nodes,
    // so every range read from first[] stays within the trie.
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
  // The storage is taken last, so a throw above leaves the dictionary without it. After this point
  // it keeps alive the bytes that every view above points into.
  bytes_ = std::move(s);
}

namespace detail::frozen {

/// The tests' and the fuzzer's way in: the unsplit forward walk (the oracle of the split), the
/// plain table, and a dictionary over a copy of any bytes (checked as open checks a file).
struct test_access {
  template <class V, class Keys = byte_keys>
  static frozen_dictionary<V, Keys> adopt(std::span<const unsigned char> image) {
    auto s = storage::owned(image.size());
    // An empty image skips the copy, and attach then rejects it as too short.
    if (!image.empty()) std::memcpy(s->mutable_data(), image.data(), image.size());
    frozen_dictionary<V, Keys> d(typename frozen_dictionary<V, Keys>::unbuilt{});
    d.attach(std::move(s));
    return d;
  }
  template <class V, class Keys>
  static std::vector<typename frozen_dictionary<V, Keys>::hit_type> search_unsplit(
      const frozen_dictionary<V, Keys>& d, std::string_view pattern, const search_options& o) {
    scratch s;
    // With split false, collect takes the plain forward walk and never the row automaton. With
    // max_results 0 it still walks, since check_only stays false.
    d.collect(s, pattern, o.max_distance, o.transpositions, o.prefix, o.ignore_case, false);
    return d.answer(s.walk, o.max_results);
  }
  // The split walks with the pattern split after `at` symbols (0 < at < its length).
  template <class V, class Keys>
  static std::vector<typename frozen_dictionary<V, Keys>::hit_type> search_split_at(
      const frozen_dictionary<V, Keys>& d, std::string_view pattern, const search_options& o,
      int at) {
    scratch s;
    // Passing `at` forces the split even where length alone would keep the pattern whole.
    d.collect(s, pattern, o.max_distance, o.transpositions, o.prefix, o.ignore_case, true, false,
              at);
    return d.answer(s.walk, o.max_results);
  }
  template <class V, class Keys>
  static std::vector<typename frozen_dictionary<V, Keys>::hit_type> search_plain(
      const frozen_dictionary<V, Keys>& d, std::string_view pattern, const search_options& o) {
    walker w;
    // This goes straight to the table, without the limit clamp or the band check that collect
    // applies. pattern_of still enforces the length cap.
    d.plain_collect(w, d.pattern_of(pattern, o.ignore_case), o.max_distance, o.transpositions,
                    o.prefix, o.ignore_case);
    return d.answer(w, o.max_results);
  }
};

}  // namespace detail::frozen

}  // namespace tolvex
