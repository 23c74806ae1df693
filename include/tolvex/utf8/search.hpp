// The engines behind utf8::dictionary's searches: walks of the byte trie that count code points.
//
// Keys are stored as their UTF-8 bytes, so a code point is one to four edges of the trie. Both
// engines read a code point's bytes along the path and act when it is complete:
//
//   - code_point_step_table: the Levenshtein automaton over code points, compiled to a step
//     table over bytes, so that the byte walk of the dictionary (table_walk) runs it unchanged.
//     A code point's bytes lead through intermediate states that are never final:
//       * from a state at a code-point boundary, the lead byte of a code point the automaton
//         names (a pattern code point, or with case folding one that folds to it) enters a
//         small trie of the encodings of those code points; a continuation byte that completes
//         one takes that code point's transition, one that leaves the trie skips the rest of
//         the code point and takes the otherwise transition;
//       * every other lead byte enters a "skip n continuation bytes, then the otherwise target"
//         state (n = 1, 2, 3), shared by all states with the same otherwise target.
//     Byte classes: each byte of the named encodings, then other ASCII, other continuation,
//     other 2-, 3- and 4-byte leads, and the bytes that never occur in UTF-8. A step stays two
//     loads per byte.
//
//   - code_point_dp_search: rows of the dynamic programme by code-point depth, as dp_search of
//     dictionary_impl.hpp, with the code point under construction carried down the walk. Every
//     option: transpositions (optimal string alignment over code points), prefixes, case
//     folding, and a bound that shrinks when only the best n are wanted. For patterns of up to
//     64 code points, code_point_bit_parallel_search computes the same columns in bit vectors;
//     the row walk remains for longer ones and as its oracle in the tests.
//
// Keys are valid UTF-8 (utf8::dictionary checks every key it stores), so the walks never meet
// a value in the middle of a code point, and bytes that cannot occur have no move.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../automata/construction.hpp"
#include "../dictionary_impl.hpp"
#include "../index/node.hpp"
#include "code_point_traits.hpp"
#include "codec.hpp"

namespace tolvex::detail::utf8 {

/// A code-point automaton compiled to steps over UTF-8 bytes, in the layout of byte_step_table
/// (see table_walk): rows 0 to a.state_count() - 1 are the automaton's states (the start state
/// first), further rows are the intermediate states inside a code point. Built in O(states x
/// (classes + named code points)) steps; unusable (empty) past 2^22 entries.
class code_point_step_table {
 public:
  /// The table of `a`, an automaton over the code points of `pattern` built by the fast
  /// construction. With `fold`, pattern is case-folded already, and every code point whose
  /// folding is a pattern code point steps as that code point.
  code_point_step_table(const automaton<char32_t>& a, std::u32string_view pattern, bool fold) {
    using ops = construction<tolvex::utf8::code_point_traits>;
    // The code points named explicitly: (code point, the pattern code point it steps as).
    std::vector<char32_t> distinct(pattern.begin(), pattern.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::pair<char32_t, char32_t>> named;
    for (const char32_t c : distinct) named.emplace_back(c, c);
    if (fold) {
      // Folding is idempotent, so no pattern code point (a folding) folds to another one.
      unfold(distinct, named);
    }
    std::sort(named.begin(), named.end());

    // Their encodings, and a trie of the proper prefixes of the multi-byte ones: node 0 is the
    // root (a code-point boundary); node u > 0 has a row per automaton state.
    std::vector<std::string> enc(named.size());
    for (std::size_t e = 0; e < named.size(); ++e) encode(named[e].first, enc[e]);

    // Classes.
    std::array<bool, 256> in_named{};
    for (const std::string& s : enc) {
      for (const char ch : s) in_named[static_cast<unsigned char>(ch)] = true;
    }
    std::uint16_t classes = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      if (in_named[b]) cls_[b] = classes++;
    }
    const std::uint16_t other_ascii = classes++;
    const std::uint16_t other_cont = classes++;
    const std::uint16_t other_lead[3] = {classes, static_cast<std::uint16_t>(classes + 1),
                                         static_cast<std::uint16_t>(classes + 2)};
    classes = static_cast<std::uint16_t>(classes + 3);
    const std::uint16_t never = classes++;
    std::vector<std::uint8_t> kind(classes);  // 0: ASCII, 1: continuation, 2: lead, 3: never
    for (std::size_t b = 0; b < 256; ++b) {
      const auto u = static_cast<unsigned char>(b);
      const int len = sequence_length(u);
      std::uint8_t k = 3;
      if (len == 1) {
        k = 0;
      } else if (len > 1) {
        k = 2;
      } else if (u >= 0x80 && u < 0xC0) {
        k = 1;
      }
      if (in_named[b]) {
        kind[cls_[b]] = k;
        continue;
      }
      if (k == 0) {
        cls_[b] = other_ascii;
      } else if (k == 1) {
        cls_[b] = other_cont;
      } else if (k == 2) {
        cls_[b] = other_lead[len - 2];
      } else {
        cls_[b] = never;
      }
    }
    kind[other_ascii] = 0;
    kind[other_cont] = 1;
    for (const std::uint16_t c : other_lead) kind[c] = 2;
    kind[never] = 3;
    width_ = std::size_t{classes} + 1;
    const int w = static_cast<int>(width_);

    // The prefix trie: children as (node, byte) -> node or leaf (-2 - e for named entry e).
    struct edge {
      int from;
      std::uint16_t cls;
      int to;
    };
    std::vector<std::pair<std::uint8_t, std::uint8_t>> nodes = {{0, 1}};  // (depth, length)
    std::vector<edge> edges;
    for (std::size_t e = 0; e < named.size(); ++e) {
      const std::string& s = enc[e];
      int at = 0;
      for (std::size_t j = 0; j < s.size(); ++j) {
        const std::uint16_t c = cls_[static_cast<unsigned char>(s[j])];
        if (j + 1 == s.size()) {
          edges.push_back({at, c, -2 - static_cast<int>(e)});
          break;
        }
        int next = -1;
        for (const edge& x : edges) {
          if (x.from == at && x.cls == c) next = x.to;
        }
        if (next < 0) {
          next = static_cast<int>(nodes.size());
          nodes.emplace_back(static_cast<std::uint8_t>(j + 1), static_cast<std::uint8_t>(s.size()));
          edges.push_back({at, c, next});
        }
        at = next;
      }
    }
    // Edges by source node, in the order the nodes were made (a node after its parent).
    std::stable_sort(edges.begin(), edges.end(),
                     [](const edge& x, const edge& y) { return x.from < y.from; });

    const auto states = static_cast<std::size_t>(a.state_count());
    constexpr std::size_t max_entries = std::size_t{1} << 22;
    if (states * width_ > max_entries) return;
    next_.assign(states * width_, -1);
    std::vector<int> skip(states * 3, -1);  // the row of "skip r more bytes, then state t"
    std::vector<int> target(named.size());
    std::vector<int> node_row(nodes.size());
    std::vector<char> live(nodes.size());
    bool over = false;
    const auto new_row = [&]() {
      const auto r = static_cast<int>(next_.size() / width_);
      if (next_.size() + width_ > max_entries) {
        over = true;
        return -1;
      }
      next_.resize(next_.size() + width_, -1);
      next_.back() = 0;  // never final
      return r;
    };
    // The row offset of "skip r continuation bytes, then state t" (the offset of t for r = 0).
    const auto skip_to = [&](int t, int r) -> int {
      if (t < 0) return -1;
      if (r == 0) return t * w;
      const std::size_t at = static_cast<std::size_t>(t) * 3 + static_cast<std::size_t>(r - 1);
      if (skip[at] >= 0) return skip[at] * w;
      int then = t * w;
      for (int i = 1; i <= r; ++i) {
        const std::size_t si = static_cast<std::size_t>(t) * 3 + static_cast<std::size_t>(i - 1);
        if (skip[si] < 0) {
          const int row = new_row();
          if (row < 0) return -1;
          for (std::uint16_t c = 0; c < classes; ++c) {
            if (kind[c] == 1) next_[static_cast<std::size_t>(row) * width_ + c] = then;
          }
          skip[si] = row;
        }
        then = skip[si] * w;
      }
      return then;
    };

    const char32_t unnamed = 0xFFFFFFFF;  // no pattern holds it: steps give the otherwise target
    for (std::size_t s = 0; s < states; ++s) {
      const int si = static_cast<int>(s);
      const int other = ops::step(a, si, unnamed);
      for (std::size_t e = 0; e < named.size(); ++e) target[e] = ops::step(a, si, named[e].second);
      // A trie node is live when a code point below it, or the otherwise target, goes on.
      for (std::size_t u = 0; u < nodes.size(); ++u) live[u] = other >= 0;
      for (std::size_t i = edges.size(); i-- > 0;) {
        const edge& x = edges[i];
        const bool on = x.to <= -2 ? target[static_cast<std::size_t>(-2 - x.to)] >= 0
                                   : live[static_cast<std::size_t>(x.to)] != 0;
        if (on) live[static_cast<std::size_t>(x.from)] = 1;
      }
      node_row[0] = si;
      for (std::size_t u = 1; u < nodes.size(); ++u) node_row[u] = live[u] ? new_row() : -1;
      if (over) break;
      // Defaults: at a boundary, unnamed code points skip to the otherwise target; inside a
      // code point, a continuation byte that leaves the trie does.
      for (std::size_t u = 0; u < nodes.size(); ++u) {
        if (node_row[u] < 0) continue;
        const std::size_t base = static_cast<std::size_t>(node_row[u]) * width_;
        if (u == 0) {
          next_[base + other_ascii] = other < 0 ? -1 : other * w;
          for (int l = 0; l < 3; ++l) next_[base + other_lead[l]] = skip_to(other, l + 1);
        } else {
          const int rest = nodes[u].second - nodes[u].first - 1;
          const int t = skip_to(other, rest);
          for (std::uint16_t c = 0; c < classes; ++c) {
            if (kind[c] == 1) next_[base + c] = t;
          }
        }
        if (over) break;
      }
      if (over) break;
      for (const edge& x : edges) {
        const int from = node_row[static_cast<std::size_t>(x.from)];
        if (from < 0) continue;
        int to;
        if (x.to <= -2) {
          const int t = target[static_cast<std::size_t>(-2 - x.to)];
          to = t < 0 ? -1 : t * w;
        } else {
          const int r = node_row[static_cast<std::size_t>(x.to)];
          to = r < 0 ? -1 : r * w;
        }
        next_[static_cast<std::size_t>(from) * width_ + x.cls] = to;
      }
      next_[s * width_ + classes] = ops::final_distance(a, si) + 1;
    }
    if (over) next_.clear();
  }

  bool usable() const noexcept { return !next_.empty(); }
  /// The row offset of state s (an automaton state, or an intermediate one).
  int offset(int s) const noexcept { return s * static_cast<int>(width_); }
  const int* row_at(int o) const noexcept { return next_.data() + o; }
  const std::uint16_t* classes() const noexcept { return cls_.data(); }
  std::size_t final_column() const noexcept { return width_ - 1; }
  /// The state after s on byte b (row offsets), or -1.
  int step(int o, unsigned char b) const noexcept {
    return next_[static_cast<std::size_t>(o) + cls_[b]];
  }

 private:
  std::array<std::uint16_t, 256> cls_{};
  std::size_t width_ = 2;
  std::vector<int> next_;
};

/// The search by dynamic programme over code points, for every option: the keys within the
/// sink's bound, which may shrink as hits come in (nearest). Rows are kept by code-point depth
/// for the band |i - d| <= bound, as in dp_search; an edge that does not complete a code point
/// only carries the partial code point down, so a row is made once per code point of a key.
template <class V>
class code_point_dp_search {
  static constexpr int none = INT_MAX / 2;  // no prefix within the bound; an unbounded bound

 public:
  using options = typename dp_search<byte_string_traits, V>::options;
  using sink_type = hit_sink<byte_string_traits, V>;

  /// The bound meaning "any distance".
  static constexpr int unbounded = none - 1;

  /// `pattern`: the pattern's code points, case-folded when o.fold.
  code_point_dp_search(std::u32string pattern, options o) : p_(std::move(pattern)), o_(o) {}

  void run(const node_header* root, sink_type& sink) {
    const std::size_t m = p_.size();
    width_ = m + 1;
    ensure_rows(0);
    for (std::size_t i = 0; i <= m; ++i) rows_[i] = static_cast<int>(i);
    stack_.clear();
    stack_.push_back({root, none, 0, 0, 0, 0, false, 0});
    while (!stack_.empty()) {
      item it = stack_.back();
      stack_.pop_back();
      const int bound = sink.bound();
      if (it.depth > 0) {
        if (it.depth > path_.size()) path_.resize(std::max<std::size_t>(2 * it.depth, 64));
        path_[it.depth - 1] = static_cast<char>(it.c);
      }
      if (it.need > 0) {  // inside a code point: nothing to compute or report
        push_children(it, it.best, it.rowless);
        continue;
      }
      const std::size_t d = it.cdepth;
      int best = it.best;
      int at_end = none;  // D[d][m] when within the bound
      bool rows_go_on = false;
      if (!it.rowless) {
        int row_min = 0;
        if (d == 0) {
          at_end = static_cast<int>(m);
        } else {
          const char32_t cp = o_.fold ? fold(it.cp) : it.cp;
          if (d > cps_.size()) cps_.resize(std::max<std::size_t>(2 * d, 64));
          cps_[d - 1] = cp;
          row_min = next_row(d, bound, at_end);
        }
        rows_go_on = row_min <= bound;
        if (o_.prefix) best = std::min(best, at_end);
      }
      const int dist = o_.prefix ? best : at_end;
      if (!rows_go_on && !(o_.prefix && best <= bound)) continue;
      if (dist <= bound && node_has(it.node)) {
        sink.add(std::span<const char>(path_.data(), it.depth), node_value<V, char>(it.node), dist);
      }
      push_children(it, best, !rows_go_on);
    }
  }

 private:
  struct item {
    const node_header* node;
    int best;           // prefix: the least distance of a prefix above, or none
    unsigned depth;     // in bytes
    unsigned cdepth;    // in code points, the one under construction included
    char32_t cp;        // the code point ending here, or its bits so far
    std::uint8_t need;  // continuation bytes still to come
    bool rowless;       // prefix: within the bound already, below the rows' reach
    unsigned char c;    // the byte of the edge into node
  };

  void push_children(const item& it, int best, bool rowless) {
    const std::size_t n = node_count(it.node);
    if (n == 0) return;
    const char* chars = node_chars<V, char>(it.node, n);
    node_header* const* kids = node_children<V, char>(it.node, n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(chars[i]);
      item child{kids[i], best, it.depth + 1, it.cdepth, 0, 0, rowless, b};
      if (it.need > 0) {
        child.cp = (it.cp << 6) | (b & 0x3Fu);
        child.need = static_cast<std::uint8_t>(it.need - 1);
      } else {
        // A lead byte: its payload bits, and the continuation bytes to come.
        const int len = sequence_length(b);
        static constexpr unsigned char payload[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        child.cp = b & payload[len];
        child.need = static_cast<std::uint8_t>(len > 0 ? len - 1 : 0);
        child.cdepth = it.cdepth + 1;
      }
      stack_.push_back(child);
    }
  }

  void ensure_rows(std::size_t d) {
    if ((d + 1) * width_ > rows_.size()) {
      rows_.resize(std::max((d + 1) * width_, 2 * rows_.size()));
    }
  }

  // Row d from rows d - 1 (and d - 2) within the band |i - d| <= bound; as dp_search::next_row.
  int next_row(std::size_t d, int bound, int& at_end) {
    ensure_rows(d);
    const auto m = static_cast<std::ptrdiff_t>(p_.size());
    const auto di = static_cast<std::ptrdiff_t>(d);
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, di - bound);
    const std::ptrdiff_t hi = std::min<std::ptrdiff_t>(m, di + bound);
    if (lo > hi) return none;
    int* cur = rows_.data() + d * width_;
    const int* prev = cur - width_;
    const int cap = bound + 1;
    const char32_t c = cps_[d - 1];
    int row_min = none;
    std::ptrdiff_t i = lo;
    int left = cap;
    if (i == 0) {
      cur[0] = static_cast<int>(d);
      row_min = left = static_cast<int>(d);
      i = 1;
    } else {
      cur[lo - 1] = cap;
    }
    const char32_t* p = p_.data();
    if (o_.transpositions && d >= 2) {
      const int* back = prev - width_;
      const char32_t b = cps_[d - 2];
      for (; i <= hi; ++i) {
        int v = prev[i - 1] + (c == p[i - 1] ? 0 : 1);
        v = std::min(v, prev[i] + 1);
        v = std::min(v, left + 1);
        if (i >= 2 && c == p[i - 2] && b == p[i - 1]) v = std::min(v, back[i - 2] + 1);
        cur[i] = left = v;
        row_min = std::min(row_min, v);
      }
    } else {
      for (; i <= hi; ++i) {
        int v = prev[i - 1] + (c == p[i - 1] ? 0 : 1);
        v = std::min(v, prev[i] + 1);
        v = std::min(v, left + 1);
        cur[i] = left = v;
        row_min = std::min(row_min, v);
      }
    }
    if (hi < m) cur[hi + 1] = cap;
    if (hi == m && cur[m] <= bound) at_end = cur[m];
    return row_min;
  }

  std::u32string p_;
  options o_;
  std::size_t width_ = 1;
  std::vector<int> rows_;  // row d at [d * width_, (d + 1) * width_)
  std::vector<item> stack_;
  std::vector<char> path_ = std::vector<char>(64);         // the key's bytes by byte depth
  std::vector<char32_t> cps_ = std::vector<char32_t>(64);  // its code points by depth
};

/// The search by dynamic programme over code points for patterns of at most 64 code points: a
/// column per code point of the key in bit vectors, as bit_parallel_search of
/// dictionary_impl.hpp (Myers; Hyyro's step for transpositions), with the code point under
/// construction carried down the walk. An edge inside a code point copies its parent's column;
/// the edge that completes it steps the column with the code point's pattern positions (a
/// table for ASCII, a binary search among the pattern's other code points). The same hits and
/// distances as code_point_dp_search, which remains for longer patterns.
template <class V>
class code_point_bit_parallel_search {
  using word = std::uint64_t;
  static constexpr int none = INT_MAX / 2;

 public:
  using options = typename dp_search<byte_string_traits, V>::options;
  using sink_type = hit_sink<byte_string_traits, V>;

  /// Whether a pattern of m code points fits.
  static bool fits(std::size_t m) noexcept { return m <= 64; }

  /// `pattern`: the pattern's code points, case-folded when o.fold.
  code_point_bit_parallel_search(const std::u32string& pattern, options o)
      : m_(static_cast<int>(pattern.size())), o_(o) {
    for (int i = 0; i < m_; ++i) {
      const char32_t c = pattern[static_cast<std::size_t>(i)];
      const word bit = word{1} << i;
      if (c < 0x80) {
        ascii_[c] |= bit;
        continue;
      }
      const auto at = std::lower_bound(wide_.begin(), wide_.end(), c);
      const auto pos = at - wide_.begin();
      if (at == wide_.end() || *at != c) {
        wide_.insert(at, c);
        wide_eq_.insert(wide_eq_.begin() + pos, 0);
      }
      wide_eq_[static_cast<std::size_t>(pos)] |= bit;
    }
    if (o_.fold) {
      for (int b = 'A'; b <= 'Z'; ++b) ascii_[b] = ascii_[b + ('a' - 'A')];
    }
    mask_ = m_ == 64 ? ~word{0} : (word{1} << m_) - 1;
  }

  void run(const node_header* root, sink_type& sink) {
    if (o_.transpositions) {
      if (o_.prefix) return walk<true, true>(root, sink);
      return walk<true, false>(root, sink);
    }
    if (o_.prefix) return walk<false, true>(root, sink);
    walk<false, false>(root, sink);
  }

 private:
  struct column {
    word vp, vn;
    word d0;    // transpositions: the diagonal matches of the step that made the column
    word eq;    // transpositions: the pattern positions of the code point that made it
    int score;  // D(m)
  };
  struct item {
    const node_header* node;
    column col;
    std::uint32_t depth_c;  // byte depth << 8 | the byte of the edge into node
    int lb;                 // no hit below has a smaller distance
    int best;               // prefix: the least D(m) along the path; else none
    std::uint32_t cdepth;   // code points completed
    char32_t cp;            // the bits so far of the code point under construction
    std::uint8_t need;      // its continuation bytes still to come; 0 at a boundary
    bool rowless;           // prefix: the columns are out of reach, the path is a hit
  };

  // The pattern positions of the code point c (folded first when the search folds case).
  word positions(char32_t c) const noexcept {
    if (c >= 0x80 && o_.fold) c = fold(c);
    if (c < 0x80) return ascii_[c];
    const auto at = std::lower_bound(wide_.begin(), wide_.end(), c);
    if (at == wide_.end() || *at != c) return 0;
    return wide_eq_[static_cast<std::size_t>(at - wide_.begin())];
  }

  template <bool Osa, bool Prefix>
  void walk(const node_header* root, sink_type& sink) {
    ordered_ = sink.capped();
    stack_.clear();
    stack_.reserve(512);
    const column start{mask_, 0, 0, 0, m_};
    const int bound = sink.bound();
    const int lb = least(start, 0);
    const int best = o_.prefix ? m_ : none;
    if (lb > bound && !(o_.prefix && best <= bound)) return;
    stack_.push_back({root, start, 0, std::min(lb, best), best, 0, 0, 0, lb > bound});
    while (!stack_.empty()) {
      const item it = stack_.back();
      stack_.pop_back();
      const int b = sink.bound();
      if (it.lb > b) continue;  // the bound shrank since it was pushed
      const std::uint32_t depth = it.depth_c >> 8;
      if (depth > 0) {
        if (depth > path_.size()) path_.resize(std::max<std::size_t>(2 * depth, 64));
        path_[depth - 1] = static_cast<char>(it.depth_c & 0xff);
      }
      const int dist = Prefix ? it.best : it.col.score;
      const std::uint32_t meta = it.node->meta;
      if (it.need == 0 && dist <= b && (meta & node_has_value) != 0) {
        sink.add(std::span<const char>(path_.data(), depth), node_value<V, char>(it.node), dist);
      }
      push_children<Osa, Prefix>(it, depth, sink.bound());
    }
  }

  template <bool Osa>
  column step(const column& c, word eq) const noexcept {
    word d0 = (((eq & c.vp) + c.vp) ^ c.vp) | eq | c.vn;
    if constexpr (Osa) d0 |= ((~c.d0 & eq) << 1) & c.eq;
    word hp = c.vn | ~(d0 | c.vp);
    const word hn = c.vp & d0;
    int score = c.score;
    if (m_ > 0) {
      const word top = word{1} << (m_ - 1);
      score += (hp & top) != 0 ? 1 : 0;
      score -= (hn & top) != 0 ? 1 : 0;
    } else {
      ++score;  // D(0) is the depth
    }
    hp = (hp << 1) | 1;
    const word hn1 = hn << 1;
    return {(hn1 | ~(d0 | hp)) & mask_, hp & d0 & mask_, d0, eq, score};
  }

  // The least D(i) of a column at code-point depth d, 4 rows per table lookup.
  int least(const column& c, int d) const noexcept {
    int v = d;
    int best = v;
    for (int r = 0; r < m_; r += 4) {
      const auto p = static_cast<unsigned>(c.vp >> r) & 0xfu;
      const auto n = static_cast<unsigned>(c.vn >> r) & 0xfu;
      const unsigned i = p | (n << 4);
      best = std::min(best, v + deltas.least[i]);
      v += deltas.total[i];
    }
    return best;
  }

  template <bool Osa, bool Prefix>
  void push_children(const item& it, std::uint32_t depth, int bound) {
    std::size_t n = it.node->meta & node_count_mask;
    if (n == 0) return;
    if (n == node_wide) n = node_count(it.node);
    const char* chars = node_chars<V, char>(it.node, n);
    node_header* const* kids = node_children<V, char>(it.node, n);
    const std::uint32_t next = (depth + 1) << 8;
    if (Prefix && it.rowless) {
      for (std::size_t i = 0; i < n; ++i) {
        stack_.push_back({kids[i], it.col, next | static_cast<unsigned char>(chars[i]), it.lb,
                          it.best, it.cdepth, 0, 0, true});
        prefetch_node(kids[i]);
      }
      return;
    }
    const int d = static_cast<int>(it.cdepth) + 1;
    // The column for code points absent from the pattern, made on first need.
    column other{};
    int other_lb = -1;
    const std::size_t first = stack_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(chars[i]);
      char32_t cp;
      std::uint8_t need;
      if (it.need > 0) {
        cp = (it.cp << 6) | (byte & 0x3Fu);
        need = static_cast<std::uint8_t>(it.need - 1);
      } else {
        static constexpr unsigned char payload[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        const int len = sequence_length(byte);
        cp = byte & payload[len];
        need = static_cast<std::uint8_t>(len > 0 ? len - 1 : 0);
      }
      if (need > 0) {  // inside a code point: the column waits for its last byte
        stack_.push_back(
            {kids[i], it.col, next | byte, it.lb, it.best, it.cdepth, cp, need, false});
        prefetch_node(kids[i]);
        continue;
      }
      const word eq = positions(cp);
      column c;
      int lb;
      if (eq == 0) {
        if (other_lb < 0) {
          other = step<Osa>(it.col, 0);
          other_lb = least(other, d);
        }
        c = other;
        lb = other_lb;
      } else {
        c = step<Osa>(it.col, eq);
        lb = !ordered_ && c.score <= bound ? 0 : least(c, d);
      }
      int best = it.best;
      bool rowless = false;
      if constexpr (Prefix) {
        best = std::min(best, c.score);
        if (lb > bound) rowless = true;
        lb = std::min(lb, best);
      }
      if (lb > bound) continue;
      stack_.push_back(
          {kids[i], c, next | byte, lb, best, static_cast<std::uint32_t>(d), 0, 0, rowless});
      prefetch_node(kids[i]);
    }
    if (ordered_) {
      // Best first among siblings: the least cell on top (an insertion sort; few children).
      for (std::size_t i = first + 1; i < stack_.size(); ++i) {
        const item x = stack_[i];
        std::size_t j = i;
        for (; j > first && stack_[j - 1].lb < x.lb; --j) stack_[j] = stack_[j - 1];
        stack_[j] = x;
      }
    }
  }

  int m_;
  options o_;
  word ascii_[128] = {};
  std::vector<char32_t> wide_;  // the pattern's other code points, sorted
  std::vector<word> wide_eq_;   // their positions
  word mask_ = 0;
  bool ordered_ = false;
  std::vector<item> stack_;
  std::vector<char> path_ = std::vector<char>(64);
};

}  // namespace tolvex::detail::utf8
