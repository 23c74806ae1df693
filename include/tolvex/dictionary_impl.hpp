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
//   - osa_automaton_search: the same walk with transpositions (limits 0 to 3), on an automaton
//     of the optimal string alignment distance whose moves are made as the walk first asks
//     for them (osa_table).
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
// (its size grows about 3.5-fold per unit of the limit), the dynamic programme beyond that;
// with transpositions, the lazy automaton up to limit 3, the dynamic programme beyond.
//
// Both walks run on explicit stacks: (node, state) pairs still to enter, the pending siblings of
// at most one path; and the path of characters and the rows by depth, which grow with the
// deepest key entered and never per node.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "automata/construction.hpp"
#include "dictionary.hpp"
#include "index/node.hpp"
#include "index/retrieval.hpp"
#include "index/trie.hpp"
#include "portability.hpp"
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
    const double per_state =
        32.0 + 8.0 * (k + 1) + 4.0 * (std::min(static_cast<double>(m), 2.0 * k + 2) + 2);
    return states * per_state;
  }

  /// Whether a plain search (no transpositions) at limit k for an m-character pattern runs on
  /// the automaton.
  static bool use_automaton(std::ptrdiff_t m, int k) noexcept {
    return k <= automaton_max_limit &&
           automaton_estimate(m, k) <= static_cast<double>(automaton_bytes);
  }

  /// Whether a byte search with transpositions at limit k for an m-byte pattern runs on the
  /// lazy automaton (osa_table): it holds only the moves the walk takes, so its size follows
  /// the walk's.
  static bool use_osa_automaton(std::size_t m, int k) noexcept {
    return k <= automaton_max_limit && m <= 256;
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
  /// Whether the bound can shrink: then the sooner close hits come, the less is walked.
  bool capped() const noexcept { return cap_ != SIZE_MAX; }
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

/// The walk of a byte trie with a step table, laid out as retrieval's (retrieval.hpp): the stack
/// in locals, children prefetched as they are pushed. Items pack the depth and the edge byte in
/// one word; with `Prefix`, the least distance of a prefix rides along (the walk then goes on
/// below a node where the table has no move, reporting at that distance).
///
/// Table: byte_step_table or any table of the same layout: classes() maps a byte to its column,
/// row_at(0) is the first row, offset(0) the start state's row, entries are row offsets (-1: no
/// move), and the final column holds 0 for a state that is not final, else the distance of the
/// strings ending there plus one.
template <bool Prefix, class V, class Table>
void table_walk(Table& table, const node_header* root, hit_sink<byte_string_traits, V>& sink) {
  // A table that makes its moves on first use (osa_table) marks the others `unknown`.
  constexpr bool lazy = requires { table.fill(0, std::uint16_t{}); };
  constexpr int none = INT_MAX;  // no prefix within the limit yet
  struct titem {
    const node_header* node;
    int state;  // a row offset; -1: the automaton has stopped (Prefix only)
    std::uint32_t depth_c;
    [[no_unique_address]] std::conditional_t<Prefix, int, std::tuple<>> best;
  };
  const std::uint16_t* cls = table.classes();
  const int* rows = table.row_at(0);
  const auto final_column = static_cast<int>(table.final_column());
  std::vector<titem> stack(64);
  std::vector<char> path(64);
  titem* base = stack.data();
  titem* top = base;
  titem* cap = base + stack.size();
  if constexpr (Prefix) {
    *top++ = {root, table.offset(0), 0, none};
  } else {
    *top++ = {root, table.offset(0), 0, {}};
  }
  while (top != base) {
    const titem it = *--top;
    const std::uint32_t depth = it.depth_c >> 8;
    if (depth > 0) {
      if (depth > path.size()) path.resize(2 * depth);
      path[depth - 1] = static_cast<char>(it.depth_c & 0xff);
    }
    int d = -1;
    if (!Prefix || it.state >= 0) d = rows[it.state + final_column] - 1;
    int best = none;
    if constexpr (Prefix) {
      best = it.best;
      if (d >= 0 && d < best) best = d;
      d = best == none ? -1 : best;
    }
    const std::uint32_t meta = it.node->meta;
    if (d >= 0 && (meta & node_has_value) != 0) {
      sink.add(std::span<const char>(path.data(), depth), node_value<V, char>(it.node), d);
    }
    std::size_t n = meta & node_count_mask;
    if (n == 0) continue;
    if (n == node_wide) n = node_count(it.node);
    if (static_cast<std::size_t>(cap - top) < n) grow_walk_stack(stack, base, top, cap, n);
    const char* chars = node_chars<V, char>(it.node, n);
    node_header* const* kids = node_children<V, char>(it.node, n);
    const std::uint32_t next = (depth + 1) << 8;
    const int* row = rows + it.state;
    for (std::size_t i = 0; i < n; ++i) {
      const auto b = static_cast<unsigned char>(chars[i]);
      int t = -1;
      if (!Prefix || it.state >= 0) t = row[cls[b]];
      if constexpr (lazy) {
        if (t == Table::unknown) [[unlikely]] {
          t = table.fill(it.state, cls[b]);  // may move the rows
          rows = table.row_at(0);
          row = rows + it.state;
        }
      }
      if constexpr (Prefix) {
        if (t < 0 && best == none) continue;
        *top++ = {kids[i], t, next | b, best};
      } else {
        if (t < 0) continue;
        *top++ = {kids[i], t, next | b, {}};
      }
      prefetch_node(kids[i]);
    }
  }
}

/// The automaton of the optimal string alignment distance (transpositions cost 1) within a
/// limit k <= 3 of a byte pattern, as a step table (the layout of byte_step_table) whose moves
/// are made the first time the walk asks for them: a query pays only for the moves its walk
/// takes, and the walk is table_walk's, the one of the plain search.
///
/// A state is the part of the dynamic programme's column within the limit: for each pattern
/// prefix i, D(i) against the key so far, and T(i), what a transposition would give at the
/// next byte (D two columns back at i - 2, plus one, when the last key byte is p[i - 1]; used
/// when the next one is p[i - 2]). Values above k are all "out" (k + 1): they never come back
/// within the limit. Cells within the limit lie in the band |i - depth| <= k, so a state is its
/// first live position `base` and the 2k + 1 cells from there, D and T in 3 bits each, packed
/// with base in one word: equal words behave alike whatever the depth, and are one state.
/// A state is final when D(m) is within the limit; the final column holds D(m) + 1.
template <int K>
class osa_table {
  static_assert(K >= 0 && K <= 3, "2k + 1 cells of 6 bits and a 16-bit base fit one word");
  static constexpr int span_ = 2 * K + 1;  // cells per state

 public:
  /// A move not made yet.
  static constexpr int unknown = INT_MIN;
  /// The most entries of the rows: past engine_policy::automaton_bytes, fill throws
  /// std::length_error (the caller answers by the row walk instead).
  static constexpr std::size_t max_entries = engine_policy::automaton_bytes / sizeof(int);

  /// `pattern`: lower-cased already when `fold` (key bytes then step as their lower-case form).
  osa_table(const std::vector<char>& pattern, bool fold) : m_(static_cast<int>(pattern.size())) {
    std::vector<std::uint16_t> pos_cls;
    pos_cls.reserve(pattern.size());
    std::uint16_t classes = 1;  // class 0: bytes absent from the pattern
    for (const char c : pattern) {
      const auto b = static_cast<unsigned char>(c);
      if (cls_[b] == 0) cls_[b] = classes++;
      pos_cls.push_back(cls_[b]);
    }
    if (fold) {
      for (int b = 'A'; b <= 'Z'; ++b) {
        cls_[static_cast<std::size_t>(b)] = cls_[static_cast<std::size_t>(b + ('a' - 'A'))];
      }
    }
    pos_cls_ = std::move(pos_cls);
    // Rows of a power of two entries (the final column last), so that a row offset gives its
    // state by a shift.
    width_ = std::bit_ceil(static_cast<std::size_t>(classes) + 1);
    width_shift_ = std::countr_zero(width_);
    // Room for the states of a usual query at limit 1 (about 30); more grow geometrically.
    slots_.assign(128, 0);
    keys_.reserve(64);
    next_.reserve(64 * width_);
    cells start{};
    start.base = 0;
    for (int j = 0; j < span_; ++j) {
      start.d[j] = j <= m_ ? std::min(j, K + 1) : out();
      start.t[j] = out();
    }
    intern(start);
  }

  const std::uint16_t* classes() const noexcept { return cls_.data(); }
  int offset(int s) const noexcept { return s * static_cast<int>(width_); }
  const int* row_at(int o) const noexcept { return next_.data() + o; }
  std::size_t final_column() const noexcept { return width_ - 1; }
  std::size_t states() const noexcept { return keys_.size(); }

  /// Makes the move of the state at row offset `from` on class `c`: the target's row offset,
  /// or -1 when nothing stays within the limit. May add a state (and move the rows); throws
  /// std::length_error past max_entries.
  int fill(int from, std::uint16_t c) {
    const std::size_t s = static_cast<std::size_t>(from) >> width_shift_;
    const cells x = decode(keys_[s]);
    if (c != 0) {
      // A byte that the pattern holds only outside the positions this move reads (base - 2
      // to base + 2k + 1) moves like any absent byte: the move of class 0, made once.
      const int lo = std::max(x.base - 2, 0);
      const int hi = std::min(x.base + span_, m_ - 1);
      bool seen = false;
      for (int i = lo; i <= hi && !seen; ++i) seen = pos_cls_[static_cast<std::size_t>(i)] == c;
      if (!seen) {
        int target = next_[static_cast<std::size_t>(from)];
        if (target == unknown) target = fill(from, 0);
        next_[static_cast<std::size_t>(from) + c] = target;
        return target;
      }
    }
    const int dead = out();
    // Positions base .. base + span: the next column (one further than the state's cells)
    // and the transpositions it arms (two further).
    int nd[std::size_t{2} * K + 3];
    int nt[std::size_t{2} * K + 3];
    // dp[j + 2]: D at base + j; eqs[j + 2]: whether p[base + j] is of class c (j from -2).
    int dp[std::size_t{2} * K + 5];
    bool eqs[std::size_t{2} * K + 5];
    for (int j = -2; j <= span_ + 1; ++j) {
      const int i = x.base + j;
      const auto at = static_cast<std::size_t>(j + 2);
      dp[at] = j >= 0 && j < span_ ? x.d[j] : dead;
      eqs[at] = c != 0 && i >= 0 && i < m_ && pos_cls_[static_cast<std::size_t>(i)] == c;
    }
    const int last = m_ - x.base;  // no column cells past the pattern's end
    int left = dead;
    for (int j = 0; j <= span_ + 1; ++j) {
      const auto at = static_cast<std::size_t>(j + 2);
      int v = std::min({dp[at - 1] + (eqs[at - 1] ? 0 : 1), dp[at] + 1, left + 1});
      if (j < span_ && eqs[at - 2]) v = std::min(v, x.t[j]);
      int tv = eqs[at - 1] ? dp[at - 2] + 1 : dead;
      if (j > last) v = tv = dead;
      left = v = std::min(v, dead);
      nd[j] = v;
      nt[j] = std::min(tv, dead);
    }
    int first = 0;
    while (first <= span_ + 1 && nd[first] == dead && nt[first] == dead) ++first;
    int target = -1;
    if (first <= span_ + 1) {
      // Every live position lies within span_ of the first (the band of the next depth).
      cells y{};
      y.base = x.base + first;
      for (int j = 0; j < span_; ++j) {
        const int at = first + j;
        y.d[j] = at <= span_ + 1 ? nd[at] : dead;
        y.t[j] = at <= span_ + 1 ? nt[at] : dead;
      }
      target = offset(intern(y));
    }
    next_[static_cast<std::size_t>(from) + c] = target;
    return target;
  }

 private:
  struct cells {
    int base;
    int d[std::size_t{2} * K + 1];  // ints: no narrow stores read back wide
    int t[std::size_t{2} * K + 1];
  };

  static constexpr int out() noexcept { return K + 1; }

  std::uint64_t encode(const cells& x) const noexcept {
    std::uint64_t key = static_cast<std::uint64_t>(x.base);
    for (int j = 0; j < span_; ++j) {
      key |= static_cast<std::uint64_t>(x.d[j]) << (16 + 6 * j);
      key |= static_cast<std::uint64_t>(x.t[j]) << (19 + 6 * j);
    }
    return key;
  }
  cells decode(std::uint64_t key) const noexcept {
    cells x{};
    x.base = static_cast<int>(key & 0xffffu);
    for (int j = 0; j < span_; ++j) {
      x.d[j] = static_cast<int>((key >> (16 + 6 * j)) & 7u);
      x.t[j] = static_cast<int>((key >> (19 + 6 * j)) & 7u);
    }
    return x;
  }

  static std::size_t hash(std::uint64_t key) noexcept {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32);
  }

  // The number of the state with these cells, added (its row unknown but for the final
  // column) when new.
  int intern(const cells& x) {
    const std::uint64_t key = encode(x);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t e = slots_[i];
      if (e == 0) break;
      if (keys_[e - 1] == key) return static_cast<int>(e - 1);
    }
    if (next_.size() + width_ > max_entries) {
      throw std::length_error("osa_table: past the automaton budget");
    }
    const auto s = static_cast<int>(keys_.size());
    keys_.push_back(key);
    next_.resize(next_.size() + width_, unknown);
    const int at_end = m_ - x.base;
    next_.back() = at_end >= 0 && at_end < span_ && x.d[at_end] <= K ? x.d[at_end] + 1 : 0;
    if (2 * keys_.size() > slots_.size()) {
      slots_.assign(2 * slots_.size(), 0);
      mask = slots_.size() - 1;
      for (std::size_t t = 0; t < keys_.size(); ++t) {
        std::size_t i = hash(keys_[t]) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<std::uint32_t>(t + 1);
      }
    } else {
      std::size_t i = hash(key) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(s + 1);
    }
    return s;
  }

  int m_;
  std::array<std::uint16_t, 256> cls_{};
  std::vector<std::uint16_t> pos_cls_;  // the class of each pattern byte
  std::size_t width_ = 2;
  int width_shift_ = 1;
  std::vector<int> next_;             // a row per state: a column per class, then the final column
  std::vector<std::uint64_t> keys_;   // the cells of each state, encoded
  std::vector<std::uint32_t> slots_;  // state + 1 by hash of its key; 0: free
};

/// The search with transpositions by osa_table: every key within `limit` (0 to 3; with
/// `prefix`: having a prefix within it) into the sink, with its distance.
template <class V>
void osa_automaton_search(const std::vector<char>& pattern, int limit, bool prefix, bool fold,
                          const node_header* root, hit_sink<byte_string_traits, V>& sink) {
  static_assert(engine_policy::automaton_max_limit <= 3, "osa_table goes up to 3");
  auto walk = [&](auto table) {
    if (prefix) return table_walk<true>(table, root, sink);
    table_walk<false>(table, root, sink);
  };
  switch (limit) {
    case 0:
      return walk(osa_table<0>(pattern, fold));
    case 1:
      return walk(osa_table<1>(pattern, fold));
    case 2:
      return walk(osa_table<2>(pattern, fold));
    default:
      return walk(osa_table<3>(pattern, fold));
  }
}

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
      if (q_.table.usable()) {
        if (prefix) return run_table<true>(root, sink);
        return run_table<false>(root, sink);
      }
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

  template <bool Prefix>
  void run_table(const node_header* root, hit_sink<T, V>& sink) requires is_byte_traits<T> {
    table_walk<Prefix>(q_.table, root, sink);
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
  using options = dp_flags;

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

/// The least prefix sum of 4 steps of +1 (a bit of the low nibble), -1 (of the high one) or 0,
/// and the sum of all 4: the column of the dynamic programme read 4 rows at a time from the
/// vertical deltas of the bit-parallel walk. 256 entries, small enough to stay in the
/// first-level cache.
struct delta_table {
  std::int8_t least[256];
  std::int8_t total[256];
  constexpr delta_table() : least(), total() {
    for (unsigned i = 0; i < 256; ++i) {
      int s = 0;
      int lo = 0;
      for (unsigned b = 0; b < 4; ++b) {
        s += static_cast<int>((i >> b) & 1u) - static_cast<int>((i >> (b + 4)) & 1u);
        lo = std::min(lo, s);
      }
      least[i] = static_cast<std::int8_t>(lo);
      total[i] = static_cast<std::int8_t>(s);
    }
  }
};
inline constexpr delta_table deltas{};

/// The search by dynamic programme for byte patterns of at most 64 bytes, a column per trie
/// node in bit vectors (Myers 1999, in Hyyro's formulation; transpositions by Hyyro's
/// optimal-string-alignment step, 2003). A column's cells are D(i) for the first i pattern
/// bytes against the key so far; D(0) is the depth and bit i - 1 of VP (VN) says that D(i) is one
/// more (less) than D(i - 1). A child's column is made when the child is pushed, so a child
/// that cannot lead to a hit is never entered; children on bytes absent from the pattern share
/// one column, made once per node. The same hits and distances as dp_search, which remains for
/// longer patterns and other bundles and is the oracle of the tests.
template <class V>
class bit_parallel_search {
  using word = std::uint64_t;
  static constexpr int none = INT_MAX / 2;

 public:
  using options = typename dp_search<byte_string_traits, V>::options;

  /// Whether the pattern fits.
  static bool fits(std::size_t m) noexcept { return m <= 64; }

  bit_parallel_search(const std::vector<char>& pattern, options o)
      : m_(static_cast<int>(pattern.size())), o_(o) {
    for (int i = 0; i < m_; ++i) {
      peq_[static_cast<unsigned char>(pattern[static_cast<std::size_t>(i)])] |= word{1} << i;
    }
    if (o_.fold) {
      for (int b = 'A'; b <= 'Z'; ++b) peq_[b] = peq_[b + ('a' - 'A')];
    }
    mask_ = m_ == 64 ? ~word{0} : (word{1} << m_) - 1;
  }

  void run(const node_header* root, hit_sink<byte_string_traits, V>& sink) {
    if (o_.transpositions) {
      if (o_.prefix) return walk<true, true>(root, sink);
      return walk<true, false>(root, sink);
    }
    if (o_.prefix) return walk<false, true>(root, sink);
    walk<false, false>(root, sink);
  }

 private:
  template <bool Osa, bool Prefix>
  void walk(const node_header* root, hit_sink<byte_string_traits, V>& sink) {
    ordered_ = sink.capped();
    stack_.clear();
    stack_.reserve(512);  // the usual query's pending nodes, without regrowing
    const column start{mask_, 0, 0, 0, m_};
    const int bound = sink.bound();
    const int lb = least(start, 0);
    const int best = o_.prefix ? m_ : none;
    if (lb > bound && !(o_.prefix && best <= bound)) return;
    stack_.push_back({root, start, 0, std::min(lb, best), best, lb > bound});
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
      const std::uint32_t meta = it.node->meta;
      if constexpr (!Prefix) {
        // Keys below end within `height` bytes: their distance is at least the least cell
        // from row m - height down (a key of r more bytes pays at least |m - i - r| past row
        // i, and adjacent cells differ by at most 1). For a long pattern this drops the
        // subtrees of short keys high up.
        const auto height = static_cast<int>(meta >> node_height_shift);
        if (height < static_cast<int>(node_height_max) && height < m_ &&
            least_from(it.col, static_cast<int>(depth), m_ - height) > b) {
          continue;
        }
      }
      const int dist = Prefix ? it.best : it.col.score;
      if (dist <= b && (meta & node_has_value) != 0) {
        sink.add(std::span<const char>(path_.data(), depth), node_value<V, char>(it.node), dist);
      }
      push_children<Osa, Prefix>(it, depth, sink.bound());
    }
  }

  struct column {
    word vp, vn;
    word d0;    // transpositions: the diagonal matches of the step that made the column
    word eq;    // transpositions: the pattern positions of the byte that made it
    int score;  // D(m)
  };
  struct item {
    const node_header* node;
    column col;
    std::uint32_t depth_c;  // depth << 8 | the byte of the edge into node
    int lb;                 // no hit below has a smaller distance
    int best;               // prefix: the least D(m) along the path; else none
    bool rowless;           // prefix: the columns are out of reach, the path is a hit
  };

  // The column after one more key byte whose pattern positions are eq.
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

  // The least D(i) of a column at depth d, 4 rows per table lookup. (Only whether it is
  // within the bound matters, and cells off the band |i - d| <= bound exceed it anyway, so the
  // whole column is read: no count of bits is needed to start inside it.)
  int least(const column& c, int d) const noexcept { return least_of_rows(c, d, 0); }

  // The least D(i) for i >= s (0 < s <= m) of a column at depth d.
  int least_from(const column& c, int d, int s) const noexcept {
    const word below = s >= 64 ? ~word{0} : (word{1} << s) - 1;
    return least_of_rows(c, d + std::popcount(c.vp & below) - std::popcount(c.vn & below), s);
  }

  // The least D(i) for i >= s, given v = D(s), 4 rows per table lookup.
  int least_of_rows(const column& c, int v, int s) const noexcept {
    int best = v;
    for (int r = s; r < m_; r += 4) {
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
    const int d = static_cast<int>(depth) + 1;
    if (Prefix && it.rowless) {
      for (std::size_t i = 0; i < n; ++i) {
        stack_.push_back(
            {kids[i], it.col, next | static_cast<unsigned char>(chars[i]), it.lb, it.best, true});
        prefetch_node(kids[i]);
      }
      return;
    }
    // The column for bytes absent from the pattern, made on first need.
    column other{};
    int other_lb = -1;
    const std::size_t first = stack_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(chars[i]);
      const word eq = peq_[byte];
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
        // D(m) within the bound: alive, and 0 is a lower bound good enough (unless the
        // children are to be ordered).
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
      stack_.push_back({kids[i], c, next | byte, lb, best, rowless});
      prefetch_node(kids[i]);
    }
    if (ordered_) {
      // Best first among siblings: the child with the least cell on top, so that a shrinking
      // bound meets close keys early (an insertion sort; a node has few children).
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
  word peq_[256] = {};
  word mask_ = 0;
  bool ordered_ = false;  // children by their least cell, the least entered first
  std::vector<item> stack_;
  std::vector<char> path_ = std::vector<char>(64);
};

}  // namespace tolvex::detail

namespace tolvex {

// The entry points, defined outside the class: inline in header-only mode; in compiled mode
// not inline, so that an explicit instantiation declaration (instances.hpp) keeps every
// compiler from instantiating them in a user's file (it instantiates an inline member anyway).
template <class V, StringTraits T>
TOLVEX_ENTRY_INLINE basic_dictionary<V, T>::basic_dictionary(const index_type& idx)
    : basic_dictionary(idx, count_tag{}) {}

template <class V, StringTraits T>
TOLVEX_ENTRY_INLINE basic_dictionary<V, T> basic_dictionary<V, T>::set(key_arg key, V value) const {
  const bool fresh = find(key) == nullptr;
  return basic_dictionary(component::add(idx_, owned(key), std::move(value)),
                          size_ + (fresh ? 1 : 0));
}

template <class V, StringTraits T>
TOLVEX_ENTRY_INLINE basic_dictionary<V, T> basic_dictionary<V, T>::erase(key_arg key) const {
  if (find(key) == nullptr) return *this;
  return basic_dictionary(component::remove(idx_, owned(key)), size_ - 1);
}

template <class V, StringTraits T>
TOLVEX_ENTRY_INLINE auto basic_dictionary<V, T>::search(key_arg pattern,
                                                        const search_options& o) const
    -> std::vector<hit_type> {
  if (o.max_distance < 0) {
    throw std::invalid_argument("dictionary::search: negative max_distance");
  }
  if (o.max_results == 0 || empty()) return {};
  const std::vector<C> p = chars_of(pattern, o.ignore_case);
  const auto m = static_cast<std::ptrdiff_t>(p.size());
  // Distances stay far below the walks' "unbounded", so a larger limit changes nothing.
  const int k = std::min(o.max_distance, detail::dp_search<T, V>::unbounded);
  if (!o.transpositions && detail::engine_policy::use_automaton(m, k)) {
    try {
      const string_type pat = T::of_list(std::span<const C>(p));
      detail::hit_sink<T, V> sink(SIZE_MAX, k);
      const bool capped = o.max_results != SIZE_MAX;
      for (int limit = capped ? 0 : k; limit <= k; ++limit) {
        sink.clear();
        detail::automaton_search<T, V>(limit, pat, o.ignore_case)
            .run(component::root(idx_), o.prefix, sink);
        if (sink.size() >= o.max_results) break;
      }
      return answer(sink, o.max_results);
    } catch (const std::length_error&) {
      // The automaton would pass the construction budget (the estimate is only an
      // estimate): the row walk gives the same hits.
    }
  }
  if constexpr (detail::is_byte_traits<T>) {
    if (o.transpositions && detail::engine_policy::use_osa_automaton(p.size(), k)) {
      try {
        detail::hit_sink<T, V> sink(SIZE_MAX, k);
        const bool capped = o.max_results != SIZE_MAX;
        for (int limit = capped ? 0 : k; limit <= k; ++limit) {
          sink.clear();
          detail::osa_automaton_search(p, limit, o.prefix, o.ignore_case, component::root(idx_),
                                       sink);
          if (sink.size() >= o.max_results) break;
        }
        return answer(sink, o.max_results);
      } catch (const std::length_error&) {
        // The automaton grew past its budget: the row walk gives the same hits.
      }
    }
  }
  detail::hit_sink<T, V> sink(o.max_results, k);
  dp(p, {o.transpositions, o.prefix, o.ignore_case}, sink);
  return answer(sink, o.max_results);
}

template <class V, StringTraits T>
TOLVEX_ENTRY_INLINE auto basic_dictionary<V, T>::nearest(key_arg pattern, std::size_t n) const
    -> std::vector<hit_type> {
  if (n == 0 || empty()) return {};
  const std::vector<C> p = chars_of(pattern, false);
  const auto m = static_cast<std::ptrdiff_t>(p.size());
  using dp_t = detail::dp_search<T, V>;
  if (n < size_) {
    const string_type pat = T::of_list(std::span<const C>(p));
    detail::hit_sink<T, V> sink(SIZE_MAX, 0);
    try {
      for (int limit = 0; detail::engine_policy::use_automaton(m, limit); ++limit) {
        sink.clear();
        detail::automaton_search<T, V>(limit, pat, false).run(component::root(idx_), false, sink);
        if (sink.size() >= n) return answer(sink, n);
      }
    } catch (const std::length_error&) {
      // Past the construction budget: the row walk below answers.
    }
  }
  detail::hit_sink<T, V> sink(n, dp_t::unbounded);
  dp(p, {}, sink);
  return answer(sink, n);
}

template <class V, StringTraits T>
TOLVEX_ENTRY_INLINE basic_dictionary<V, T> basic_dictionary<V, T>::of_pairs(
    std::initializer_list<std::pair<string_type, V>> pairs) {
  return basic_dictionary(component::of_list(pairs), count_tag{});
}

template <class V, StringTraits T>
TOLVEX_ENTRY_INLINE basic_dictionary<V, T>::basic_dictionary(index_type idx, count_tag)
    : idx_(std::move(idx)) {
  component::iter([this](const string_type&, const V&) { ++size_; }, idx_);
}

// The characters of a pattern, lower-cased for a case-blind byte search.
template <class V, StringTraits T>
inline auto basic_dictionary<V, T>::chars_of(key_arg pattern, bool fold) -> std::vector<C> {
  std::vector<C> out;
  if constexpr (detail::is_byte_traits<T>) {
    out.assign(pattern.begin(), pattern.end());
    if (fold) {
      for (char& c : out) c = detail::fold_ascii(c);
    }
  } else {
    (void)fold;
    const std::ptrdiff_t n = T::length(pattern);
    out.reserve(static_cast<std::size_t>(n));
    for (std::ptrdiff_t i = 0; i < n; ++i) out.push_back(T::get(pattern, i));
  }
  return out;
}

template <class V, StringTraits T>
inline void basic_dictionary<V, T>::dp(const std::vector<C>& p, detail::dp_flags o,
                                       detail::hit_sink<T, V>& sink) const {
  if constexpr (detail::is_byte_traits<T>) {
    if (detail::bit_parallel_search<V>::fits(p.size())) {
      return detail::bit_parallel_search<V>(p, o).run(component::root(idx_), sink);
    }
  }
  detail::dp_search<T, V>(p, o).run(component::root(idx_), sink);
}

template <class V, StringTraits T>
inline auto basic_dictionary<V, T>::answer(detail::hit_sink<T, V>& sink, std::size_t keep)
    -> std::vector<hit_type> {
  auto refs = sink.take(keep);
  std::vector<hit_type> out;
  out.reserve(refs.size());
  for (auto& r : refs) out.push_back(hit_type{std::move(r.key), *r.value, r.dist});
  return out;
}

}  // namespace tolvex
