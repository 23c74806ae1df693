// The engines behind basic_dictionary's ranked searches (dictionary.hpp).
//
// Two walks of the trie find the hits, each with the exact distance of its key:
//
//   - automaton_search: the Levenshtein automaton of the pattern walked with the trie, as in
//     retrieval. A final state of the automaton carries the distance of every string ending in
//     it (construction::final_distance), so a hit's distance costs one load. Plain Levenshtein
//     only; with `prefix` the least distance met along a key's path is carried down the walk,
//     and once the automaton has no move left the subtree below is reported at that distance.
//     Case folding maps upper-case key bytes onto the lower-case pattern's classes.
//
//   - dp_search: the dynamic programme of the distance, one row per trie level, rows of the
//     path kept by depth. A row holds D[d][i], the distance between the first d characters of
//     the key and the first i of the pattern, for the band |i - d| <= bound (cells outside it
//     exceed the bound). A node whose row has no cell within the bound has no extension within
//     it, and is dropped with its subtree. Handles every option: transpositions (the optimal
//     string alignment recurrence, which looks two rows back), prefixes, case folding; and a
//     bound that shrinks as hits come in when only the best n are wanted (nearest).
//
// Which engine runs is decided in one place, engine_policy: the automaton while it is small
// (its size grows about 3.5-fold per unit of the limit), the dynamic programme beyond that and
// for transpositions.
//
// Both walks run on explicit stacks: (node, state) pairs still to enter, the pending siblings of
// at most one path; and the path of characters and the rows by depth, which grow with the
// deepest key entered and never per node.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automata/construction.hpp"
#include "index/node.hpp"
#include "index/retrieval.hpp"
#include "index/trie.hpp"
#include "traits.hpp"

namespace tolvex::detail {

/// The ASCII lower-case form of a byte; other bytes unchanged.
constexpr char fold_ascii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

/// Which engine answers a search. Kept in one place, so that a construction budget set by the
/// caller can decide it later.
struct engine_policy {
  /// The most bytes an automaton (store and step table) may take before the dynamic programme
  /// walk answers instead.
  static constexpr std::size_t automaton_bytes = std::size_t{64} << 20;
  /// The largest limit at which the automaton is used at all; beyond it the walk with rows is
  /// faster on dictionary-sized tries (docs/benchmarks.md).
  static constexpr int automaton_max_limit = 3;

  /// An estimate of the bytes of the automaton for a pattern of m characters at limit k:
  /// states per pattern character about 1, 4, 15, 50, 170 at limits 0 to 4 (3.5-fold beyond),
  /// each with a 32-byte record, k + 1 pairs and a step-table row of k + 3 ints or so.
  static double automaton_estimate(std::ptrdiff_t m, int k) noexcept {
    static constexpr double per_char[] = {1, 4, 15, 50, 170};
    double states = k <= 4 ? per_char[k] : per_char[4];
    for (int i = 4; i < k; ++i) states *= 3.5;
    states *= static_cast<double>(m + 1);
    const double per_state = 32.0 + 8.0 * (k + 1) + 4.0 * (std::min<double>(m, 2.0 * k + 2) + 2);
    return states * per_state;
  }

  /// Whether a plain search (no transpositions) at limit k for an m-character pattern runs on
  /// the automaton.
  static bool use_automaton(std::ptrdiff_t m, int k) noexcept {
    return k <= automaton_max_limit &&
           automaton_estimate(m, k) <= static_cast<double>(automaton_bytes);
  }
};

/// One hit while a search runs: the key, a pointer to the value in the trie, the distance.
template <class S, class V>
struct hit_ref {
  S key;
  const V* value;
  int dist;  // (not `distance`, which names a template of this namespace)
};

/// Where the walks put their hits. With a cap on the results it keeps the best `cap` seen (a
/// heap on (distance, key), the worst on top) and reports, as its bound, the distance of the
/// worst kept once full: nothing farther can enter any more. Without a cap it keeps every hit
/// and its bound stays the limit.
template <StringTraits T, class V>
class hit_sink {
 public:
  using C = typename T::char_type;
  using S = typename T::string_type;

  hit_sink(std::size_t cap, int bound) : cap_(cap), bound_(bound) {}

  int bound() const noexcept { return bound_; }
  std::size_t size() const noexcept { return hits_.size(); }

  void add(std::span<const C> path, const V& value, int distance) {
    hits_.push_back({T::of_list(path), &value, distance});
    if (cap_ == SIZE_MAX) return;
    std::push_heap(hits_.begin(), hits_.end(), before);
    if (hits_.size() > cap_) {
      std::pop_heap(hits_.begin(), hits_.end(), before);
      hits_.pop_back();
    }
    if (hits_.size() == cap_) bound_ = std::min(bound_, hits_.front().dist);
  }

  void clear() noexcept { hits_.clear(); }

  /// The hits in order (distance, then key), the first `keep` of them.
  std::vector<hit_ref<S, V>> take(std::size_t keep) {
    std::sort(hits_.begin(), hits_.end(), before);
    if (hits_.size() > keep) hits_.resize(keep);
    return std::move(hits_);
  }

  /// (distance, key) order.
  static bool before(const hit_ref<S, V>& a, const hit_ref<S, V>& b) {
    if (a.dist != b.dist) return a.dist < b.dist;
    return key_less<T>{}(a.key, b.key);
  }

 private:
  std::size_t cap_;
  int bound_;
  std::vector<hit_ref<S, V>> hits_;
};

/// The characters from the root to the node being entered, by depth.
template <class C>
class key_path {
 public:
  void set(std::size_t depth, const C& c) {
    if (depth >= chars_.size()) chars_.resize(std::max<std::size_t>(2 * chars_.size(), 64));
    chars_[depth] = c;
  }
  std::span<const C> first(std::size_t n) const noexcept { return {chars_.data(), n}; }
  const C& operator[](std::size_t d) const noexcept { return chars_[d]; }

 private:
  std::vector<C> chars_;
};

/// The search by automaton: every key within `limit` of the pattern (with `prefix`: having a
/// prefix within it) into the sink, with its distance. `fold`: key bytes are matched in their
/// ASCII lower-case form (the pattern is lower-cased already).
template <StringTraits T, class V>
class automaton_search {
  using C = typename T::char_type;
  using ops = construction<T>;
  static constexpr int none = INT_MAX;  // no prefix within the limit yet

 public:
  automaton_search(int limit, const typename T::string_type& pattern, bool fold)
      : q_(limit, pattern), fold_(fold && is_byte_traits<T>) {
    if constexpr (is_byte_traits<T>) {
      if (fold_ && q_.table.usable()) q_.table.fold_ascii_case();
    }
  }

  void run(const node_header* root, bool prefix, hit_sink<T, V>& sink) {
    if constexpr (is_byte_traits<T>) {
      if (q_.table.usable()) return run_table(root, prefix, sink);
    }
    run_steps(root, prefix, sink);
  }

 private:
  struct item {
    const node_header* node;
    int state;  // a state (or table row offset); -1: the automaton has stopped (prefix)
    int best;   // prefix: the least distance of a prefix so far, or none
    unsigned depth;
    C c;  // the character of the edge into node
  };

  void push_children(const item& it, int best, auto&& step) {
    const std::size_t n = node_count(it.node);
    if (n == 0) return;
    const C* chars = node_chars<V, C>(it.node, n);
    node_header* const* kids = node_children<V, C>(it.node, n);
    for (std::size_t i = 0; i < n; ++i) {
      const int t = it.state < 0 ? -1 : step(it.state, chars[i]);
      if (t < 0 && best == none) continue;
      stack_.push_back({kids[i], t, best, it.depth + 1, chars[i]});
    }
  }

  // `dist(state)`: the distance of a final state, else -1.
  template <class Step, class Dist>
  void walk(const node_header* root, int start, bool prefix, hit_sink<T, V>& sink, Step step,
            Dist dist) {
    stack_.clear();
    stack_.push_back({root, start, none, 0, C{}});
    while (!stack_.empty()) {
      const item it = stack_.back();
      stack_.pop_back();
      if (it.depth > 0) path_.set(it.depth - 1, it.c);
      int d = it.state < 0 ? -1 : dist(it.state);
      int best = it.best;
      if (prefix) {
        if (d >= 0 && d < best) best = d;
        d = best == none ? -1 : best;
      }
      if (d >= 0 && node_has(it.node))
        sink.add(path_.first(it.depth), node_value<V, C>(it.node), d);
      push_children(it, prefix ? best : none, step);
    }
  }

  void run_steps(const node_header* root, bool prefix, hit_sink<T, V>& sink) {
    const auto& a = q_.a;
    const bool fold = fold_;
    walk(
        root, 0, prefix, sink,
        [&a, fold](int s, const C& c) {
          if constexpr (is_byte_traits<T>) {
            return ops::step(a, s, fold ? fold_ascii(c) : c);
          } else {
            (void)fold;
            return ops::step(a, s, c);
          }
        },
        [&a](int s) { return ops::final_distance(a, s); });
  }

  void run_table(const node_header* root, bool prefix,
                 hit_sink<T, V>& sink) requires is_byte_traits<T> {
    const byte_step_table& table = q_.table;
    const std::uint16_t* cls = table.classes();
    const int* rows = table.row_at(0);
    walk(
        root, table.offset(0), prefix, sink,
        [cls, rows](int o, char c) { return rows[o + cls[static_cast<unsigned char>(c)]]; },
        [&table, rows](int o) { return table.final_distance(rows + o) - 1; });
  }

  query_automaton<T> q_;
  bool fold_;
  std::vector<item> stack_;
  key_path<C> path_;
};

/// The search by dynamic programme, for every option: the keys within the sink's bound, which
/// may shrink as hits come in.
template <StringTraits T, class V>
class dp_search {
  using C = typename T::char_type;
  static constexpr int none = INT_MAX / 2;  // no prefix within the bound; an unbounded bound

 public:
  struct options {
    bool transpositions = false;
    bool prefix = false;
    bool fold = false;  // bytes: ASCII letters of keys fold (the pattern is folded already)
  };

  /// The bound meaning "any distance".
  static constexpr int unbounded = none - 1;

  dp_search(std::vector<C> pattern, options o) : p_(std::move(pattern)), o_(o) {
    if constexpr (!is_byte_traits<T>) o_.fold = false;
  }

  void run(const node_header* root, hit_sink<T, V>& sink) {
    const std::size_t m = p_.size();
    width_ = m + 1;
    ensure_rows(0);
    for (std::size_t i = 0; i <= m; ++i) rows_[i] = static_cast<int>(i);
    stack_.clear();
    stack_.push_back({root, none, 0, false, C{}});
    while (!stack_.empty()) {
      const item it = stack_.back();
      stack_.pop_back();
      const int bound = sink.bound();
      const std::size_t d = it.depth;
      if (d > 0) path_.set(d - 1, it.c);
      int best = it.best;
      int at_end = none;  // D[d][m] when within the bound
      bool rows_go_on = false;
      if (!it.rowless) {
        int row_min = 0;
        if (d == 0) {
          at_end = static_cast<int>(m);
        } else {
          row_min = next_row(d, bound, at_end);
        }
        rows_go_on = row_min <= bound;
        if (o_.prefix) best = std::min(best, at_end);
      }
      const int dist = o_.prefix ? best : at_end;
      if (!rows_go_on && !(o_.prefix && best <= bound)) continue;
      if (dist <= bound && node_has(it.node)) {
        sink.add(path_.first(d), node_value<V, C>(it.node), dist);
      }
      push_children(it, best, !rows_go_on);
    }
  }

 private:
  struct item {
    const node_header* node;
    int best;  // prefix: the least distance of a prefix above, or none
    unsigned depth;
    bool rowless;  // prefix: within the bound already, below the rows' reach
    C c;
  };

  bool same(const C& a, const C& b) const {
    if constexpr (is_byte_traits<T>) {
      return (o_.fold ? fold_ascii(a) : a) == b;
    } else {
      return T::char_compare(a, b) == 0;
    }
  }

  // Children in increasing character order, so the greatest is entered next; the one that
  // continues the pattern without an edit is moved on top, so that close keys come early and
  // a shrinking bound takes effect soon.
  void push_children(const item& it, int best, bool rowless) {
    const std::size_t n = node_count(it.node);
    if (n == 0) return;
    const C* chars = node_chars<V, C>(it.node, n);
    node_header* const* kids = node_children<V, C>(it.node, n);
    const std::size_t first = stack_.size();
    std::size_t straight = SIZE_MAX;
    const bool has_next = it.depth < p_.size();
    for (std::size_t i = 0; i < n; ++i) {
      stack_.push_back({kids[i], best, it.depth + 1, rowless, chars[i]});
      if (has_next && same(chars[i], p_[it.depth])) straight = first + i;
    }
    if (straight != SIZE_MAX) std::swap(stack_[straight], stack_.back());
  }

  void ensure_rows(std::size_t d) {
    if ((d + 1) * width_ > rows_.size()) {
      rows_.resize(std::max((d + 1) * width_, 2 * rows_.size()));
    }
  }

  // Computes row d from rows d - 1 (and d - 2) within the band |i - d| <= bound, writes
  // bound + 1 just outside it (the next row reads one cell beyond its own band), sets at_end to
  // D[d][m] when within the band, and answers the row's least cell (> bound: nothing below).
  // Cells are exact wherever they are within the bound: a cell outside the band, or made from
  // one, is at least bound + 1 and so never the least way to a cell within it.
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
    C c = path_[d - 1];
    if constexpr (is_byte_traits<T>) {
      if (o_.fold) c = fold_ascii(c);
    }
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
    const C* p = p_.data();
    if (o_.transpositions && d >= 2) {
      const int* back = prev - width_;
      C b = path_[d - 2];
      if constexpr (is_byte_traits<T>) {
        if (o_.fold) b = fold_ascii(b);
      }
      for (; i <= hi; ++i) {
        int v = prev[i - 1] + (same(c, p[i - 1]) ? 0 : 1);
        v = std::min(v, prev[i] + 1);
        v = std::min(v, left + 1);
        if (i >= 2 && same(c, p[i - 2]) && same(b, p[i - 1])) v = std::min(v, back[i - 2] + 1);
        cur[i] = left = v;
        row_min = std::min(row_min, v);
      }
    } else {
      for (; i <= hi; ++i) {
        int v = prev[i - 1] + (same(c, p[i - 1]) ? 0 : 1);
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

  std::vector<C> p_;
  options o_;
  std::size_t width_ = 1;
  std::vector<int> rows_;  // row d at [d * width_, (d + 1) * width_)
  std::vector<item> stack_;
  key_path<C> path_;
};

}  // namespace tolvex::detail
