// The fast subset construction when a set fits one 64-bit word: (window rows) x (k + 1) <= 64,
// so every limit up to 4 and small patterns beyond. Every byte query at limits 0 to 4 runs it.
//
// Contract and encoding as builder_core.hpp describes. What this one adds:
//   - the per-state parts of every successor (the saturated Any targets, the rows each
//     character moves) are computed once when the state opens, and the successors of a state
//     are computed together, so their arithmetic overlaps and their table slots are fetched
//     ahead (settle);
//   - sets are interned by number in a table of 4-byte slots, small enough to stay in the
//     first-level cache where the automaton is small; the sets themselves are kept by number;
//   - for byte strings at limits 0 to 4 the limit is a template argument, so the row width,
//     the rounds of the closure and the folds become constants, and at limits up to 3 (and at
//     4 on short patterns) a set and its first row share one word as its key (packs).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "../portability.hpp"
#include "../traits.hpp"
#include "automaton.hpp"
#include "build_limits.hpp"
#include "builder_core.hpp"

namespace tolvex::detail {

/// The construction when a set fits one 64-bit word ((window rows) x (k + 1) <= 64, so every
/// limit up to 4 and small patterns beyond). Same exploration as subset_builder, with the
/// per-state parts of every successor (the saturated Any targets, the rows each character
/// moves) computed once when the state opens, and sets interned by number in a table of
/// 4-byte slots. K is the limit when it is known at compile time (byte strings at limits 0 to 4,
/// where the row width, the rounds of the closure and the folds become constants), -1 when it is
/// taken at run time. Packed says whether a set and its first row share one word as its key (see
/// packs).
template <StringTraits T, int K, bool Packed = (K >= 0 && K <= 3)>
class word_builder : builder_core<T> {
  using core = builder_core<T>;
  static_assert(K >= -1 && K <= 4);

 public:
  using char_type = typename T::char_type;
  using automaton_type = automaton<char_type>;
  using pair_type = typename core::pair_type;
  using word = std::uint64_t;

  word_builder(const word_builder&) = delete;  // sat_ may point into the object itself
  word_builder& operator=(const word_builder&) = delete;

  word_builder(const char_type* p, int n, int k, const build_limits& caps)
      : core(n, expected_states(n, k), caps),
        p_(p),
        n_(n),
        k_(k),
        k1_(k + 1),
        rows_(std::min(2 * k + 2, n + 1)) {
    const word row0 = k1_ >= 64 ? ~word{0} : (word{1} << k1_) - 1;
    for (int r = 0; r < rows_; ++r) {
      row_[r] = shl(row0, r * k1_);
      lt_k_ |= shl(row0 >> 1, r * k1_);  // bits j < k of row r
      below_[r + 1] = below_[r] | row_[r];
    }
    for (int b = 0, r = 0, in_row = 0; b < rows_ * k1_; ++b) {  // the bits of the window
      row_of_bit_[b] = static_cast<std::uint8_t>(r);
      if (++in_row == k1_) in_row = 0, ++r;
    }
    move_shift_ = rows_ > 1 ? k1_ : 0;
    while ((1 << rounds_) - 1 < k_) ++rounds_;
    // Saturation masks by the distance d = n - base of the last row, clamped where the masks
    // stop changing: round t moves the rows below d - 2^t + 1, in the columns j <= k - 2^t.
    sat_rows_ = rows_ + (1 << rounds_);
    const auto sat_size = static_cast<std::size_t>((sat_rows_ + 1) * rounds_);
    if (sat_size > std::size(sat_small_)) {
      core::charge(sat_size * sizeof(word));
      sat_big_.assign(sat_size, 0);
    }
    sat_ = sat_size > std::size(sat_small_) ? sat_big_.data() : sat_small_;
    for (int t = 0; t < rounds_; ++t) {
      const int steps = 1 << t;
      const int keep = k_ - steps + 1;
      const word cols = keep <= 0 ? 0 : (word{1} << keep) - 1;
      word all_rows = 0;
      for (int r = 0; r < rows_; ++r) all_rows |= shl(cols, r * k1_);
      sat_shift_[t] = steps * (k1_ + 1);
      for (int d = 0; d <= sat_rows_; ++d) {
        word m = all_rows & below_[std::clamp(d - steps + 1, 0, rows_)];
        if (sat_shift_[t] >= 64) m = 0;  // such a move leaves the window: nothing can make it
        sat_[static_cast<std::size_t>(d * rounds_ + t)] = m;
      }
      if (sat_shift_[t] >= 64) sat_shift_[t] = 0;
    }
    // Row r's members fold into bit r (k + 1): a run of shifts whose sum is exactly k.
    for (int covered = 1; covered < k1_;) {
      const int sh = std::min(covered, k1_ - covered);
      fold_[folds_++] = sh;
      covered += sh;
    }
    for (int r = 0; r < rows_; ++r) starts_[r + 1] = starts_[r] | (word{1} << (r * k1_));
    if constexpr (is_byte_traits<T>) {
      core::charge(static_cast<std::size_t>(n) * sizeof(word));
      same_.resize(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        word m = 1;
        for (int d = 1; d < rows_ && i + d < n; ++d) {
          if (p[i + d] == p[i]) m |= word{1} << (d * k1_);
        }
        same_[static_cast<std::size_t>(i)] = m;
      }
    }
  }

  automaton_type run() {
    const std::size_t expect = expected_states(n_, k_);
    // Presizes are guesses: an eighth of the budget at most for the table and for the sets.
    const std::size_t budget = core::caps_.max_bytes / 8;
    core::size_table(
        std::min(std::bit_ceil(std::clamp<std::size_t>(2 * expect, 64, std::size_t{1} << 22)),
                 std::max<std::size_t>(64, std::bit_floor(budget / sizeof(slot)))));
    core::grow(keys_, std::min({expect, core::caps_.max_states, budget / sizeof(key_type)}), 0);
    const std::size_t depth = static_cast<std::size_t>(n_ + k_ + 1);
    // Pairs per state on dictionary words: about 2, 3.3, 4.5 and 5.7 at limits 1 to 4 (more on
    // longer patterns), in quarters; k + 1 at most 8 beyond.
    static constexpr std::size_t quarters[] = {4, 9, 14, 19, 24};
    const auto per_state =
        k_ <= 4 ? quarters[k_] : 4 * static_cast<std::size_t>(std::min(k_ + 1, 8));
    core::reserve(expect * per_state / 4, depth);
    core::grow(stack_, std::min<std::size_t>(depth, 1 << 12), 0);
    grow_chars(std::min<std::size_t>(depth * static_cast<std::size_t>(rows_ + 1), 1 << 14));

    // The start set: (0, 0) saturated.
    const word start = saturate(word{1}, sat_masks(0));
    intern(start, 0);
    open(start, 0);

    while (!stack_.empty()) {
      frame& f = stack_.back();
      successor* const first = chars_.get() + f.chars_begin;
      // Bytes: successor q > 0 is pair q - 1 of the list laid out when the state opened.
      [[maybe_unused]] pair_type* const out = core::pairs_at(f.pairs_begin);
      // In locals: the pair stores below (of a character type) could otherwise change them. A
      // new set leaves the loop, and the table may grow only then.
      const char_type* const p = p_;
      const slot* const table = core::table_.get();
      const std::uint64_t table_shift = core::shift_;
      const std::size_t table_mask = core::mask_;
      const key_type* const keys = keys_.data();
      // Follows the successors from the back until one is new: its subtree comes first. The
      // characters first (indices f.next - 1 down to 1), then the Any successor (index 0).
      int q = f.next;
      while (q > 1) {
        successor& e = first[--q];
        const word y = e.y;
        if constexpr (!is_byte_traits<T>) {
          if (y == 0) continue;  // a character unequal to itself under char_compare
        }
        const int base = e.base;
        int target = intern(table, table_shift, table_mask, keys, y, base, e.hash);
        const bool fresh = target < 0;
        if (fresh) target = ~target;
        if constexpr (is_byte_traits<T>) {
          std::construct_at(out + (q - 1), p[e.row], target);
        } else {
          e.target = target;
        }
        if (fresh) {
          f.next = q;
          open(y, base);  // may move the stack and chars_: f and e are not used after this
          goto next;
        }
      }
      if (q == 1 && first[0].y != 0) {
        const word y = first[0].y;
        const int base = first[0].base;
        int target = intern(table, table_shift, table_mask, keys, y, base, first[0].hash);
        const bool fresh = target < 0;
        if (fresh) target = ~target;
        core::set_otherwise(f.state, target);
        if (fresh) {
          f.next = 0;
          open(y, base);  // as above
          goto next;
        }
      }
      // Every target known: the state closes.
      if constexpr (is_byte_traits<T>) {
        core::seal(f.state);
      } else {
        // The pairs in the order of following, as the reference writes them.
        const std::size_t from = core::pending_.size();
        for (auto c = static_cast<std::size_t>(f.count); c > 0; --c) {
          if (first[c].y != 0) core::add_pair(from, p_[first[c].row], first[c].target);
        }
        core::close(f.state, from);
      }
      top_ = f.chars_begin;
      stack_.pop_back();
    next:;
    }
    return core::finish();
  }

 private:
  // A successor set, moved to its own first row, with its hash; 0 for the empty set.
  struct successor {
    word y;
    std::uint64_t hash;
    int base;
    int row;     // on a character: a pattern position holding it
    int target;  // general bundles: its number, once followed
  };
  // An open state. Its successors are chars_[chars_begin, chars_begin + 1 + m): first the one
  // for any other character, then those of its m characters in order of first meeting; they
  // are taken from the back, so the characters come in reverse order of first meeting and the
  // other characters last, as the reference explores them.
  struct frame {
    int state;
    int next;                 // successors still to follow
    int count;                // characters
    std::size_t chars_begin;  // in chars_
    std::size_t pairs_begin;  // bytes: the list in the pair array
  };
  using slot = typename core::slot;
  // A state's set: packed, the set and its first row in one word; else both.
  struct wide_key {
    word x;
    std::int32_t base;
  };

  // Sized for the usual number of states, so that it rarely grows: about 4, 15, 50 and 170
  // states per pattern character at limits 1 to 4 (fewer when the limit nears the length).
  static std::size_t expected_states(int n, int k) noexcept {
    static constexpr std::size_t per_char[] = {1, 4, 15, 50, 170};
    return (static_cast<std::size_t>(n) + 1) * per_char[std::min(k, 4)] *
           std::min<std::size_t>(static_cast<std::size_t>(k) + 1, static_cast<std::size_t>(n) + 1) /
           (static_cast<std::size_t>(k) + 1);
  }

  static word shl(word v, int s) noexcept { return s >= 64 ? 0 : v << s; }

  int k1() const noexcept {
    if constexpr (K >= 0) {
      return K + 1;
    } else {
      return k1_;
    }
  }

  // The Epsilon closure by doubling: after round t every member has been moved by each number
  // of diagonal steps below 2^t, as far as the move stays inside the matrix (j + s <= k,
  // i + s <= n, which keeps every step between inside too). ceil(log2(k + 1)) rounds, no
  // data-dependent branch.
  // The rounds commute (a move of s steps valid at its end is valid at every step between), so
  // they run from the longest down, unrolled.
  word saturate(word y, const word* m) const noexcept {
    if constexpr (K >= 0) {
      // Round t shifts by 2^t (k + 2), below 64 up to limit 4.
      constexpr int rounds = std::bit_width(static_cast<unsigned>(K));
      [&]<int... t>(std::integer_sequence<int, t...>) {
        ((y |= (y & m[rounds - 1 - t]) << ((1 << (rounds - 1 - t)) * (K + 2))), ...);
      }
      (std::make_integer_sequence<int, rounds>{});
      return y;
    } else {
      switch (rounds_) {
        case 6:
          y |= (y & m[5]) << sat_shift_[5];
          [[fallthrough]];
        case 5:
          y |= (y & m[4]) << sat_shift_[4];
          [[fallthrough]];
        case 4:
          y |= (y & m[3]) << sat_shift_[3];
          [[fallthrough]];
        case 3:
          y |= (y & m[2]) << sat_shift_[2];
          [[fallthrough]];
        case 2:
          y |= (y & m[1]) << sat_shift_[1];
          [[fallthrough]];
        case 1:
          y |= (y & m[0]) << sat_shift_[0];
          [[fallthrough]];
        default:
          return y;
      }
    }
  }
  const word* sat_masks(int base) const noexcept {
    if constexpr (K >= 0) {
      constexpr int rounds = std::bit_width(static_cast<unsigned>(K));
      return sat_ + std::min(n_ - base, sat_rows_) * rounds;
    } else {
      return sat_ + std::min(n_ - base, sat_rows_) * rounds_;
    }
  }

  // Folds each row's members into the row's first bit.
  word fold(word y) const noexcept {
    if constexpr (K >= 0) {
      // The shifts of fold_ for k + 1 bits per row: 1, then min(2, k - 1), then k - 3.
      if constexpr (K >= 1) y |= y >> 1;
      if constexpr (K >= 2) y |= y >> std::min(2, K - 1);
      if constexpr (K >= 4) y |= y >> (K - 3);
    } else {
      for (int f = 0; f < folds_; ++f) y |= y >> fold_[f];
    }
    return y;
  }

  bool same_char(const char_type& a, const char_type& b) const {
    if constexpr (is_byte_traits<T>) {
      return a == b;
    } else {
      return T::char_compare(a, b) == 0;
    }
  }

  // Opens a set just numbered (the newest state): its final flag, its characters in order of
  // first meeting (distinct under char_compare, the first of each kind kept) with the rows each
  // one moves, and then all of its successors.
  void open(word x, int base) {
    const int last = std::min(n_ - base, rows_);  // rows with a next row (i < n)
    const int state = core::len() - 1;
    // Final when a member is on row n (row_[d] is empty for d >= rows_, which is below 64); the
    // least j there is the distance (see set_final_distance).
    const int end_row = std::min(n_ - base, rows_);
    if (const word at_end = x & row_[end_row]; at_end != 0) {
      core::set_final_distance(state, std::countr_zero(at_end) - end_row * k1());
    }
    // At most one character per row, plus the Any successor.
    const auto room = static_cast<std::size_t>(rows_ + 1);
    if (top_ + room > chars_size_) [[unlikely]] {
      grow_chars(2 * chars_size_);
    }
    successor* const first = chars_.get() + top_;
    successor* end = first + 1;
    // The successors are independent, so their arithmetic overlaps, and the table slots they
    // will probe are fetched ahead. The Any targets are part of every one of them.
    const word src = x & lt_k_;
    const word* sat = sat_masks(base);
    const word any = saturate(shl(src, 1) | shl(src & below_[last], k1() + 1), sat);
    const int shift = K >= 0 ? k1() : move_shift_;
    const slot* const table = core::table_.get();
    const auto table_shift = core::shift_;
    // A character's successor is never empty: its rows are below n - base, so their members
    // move to a next row inside the window.
    if constexpr (is_byte_traits<T>) {
      // Bytes compare by value, so one precomputed set of equal positions per position gives
      // both the first row of each character and all the rows it moves. Rows are marked by
      // their first bit, r (k + 1); multiplying such marks by a full row spreads them to rows.
      const word present = fold(x) & starts_[last];
      const word row0 = row_[0];
      const word* const same = same_.data() + base;
      // Each character takes the marks of all its rows off the rest: no test per row.
      for (word q = present; q != 0;) {
        const int b = std::countr_zero(q);
        const int r = row_of_bit_[b];
        const word rows = (same[r] << b) & present;
        q &= ~rows;
        end->row = base + r;
        settle(*end, saturate((x & (rows * row0)) << shift, sat) | any, base, table, table_shift);
        ++end;
      }
    } else {
      end = open_chars(x, base, last, first + 1);
      for (successor* e = first + 1; e != end; ++e) {
        const word y = saturate((x & e->y) << shift, sat) | any;
        if (y == 0) {  // a character unequal to itself under char_compare moves nothing
          e->y = 0;
          continue;
        }
        settle(*e, y, base, table, table_shift);
      }
    }
    first->y = 0;
    if (any != 0) settle(*first, any, base, table, table_shift);
    const auto count = static_cast<std::size_t>(end - first);
    std::size_t pairs_begin = 0;
    if constexpr (is_byte_traits<T>) {
      // Byte characters of a set are distinct and each moves a member, so every one of them
      // gets a pair: the list is laid out now, in order of first meeting, and filled in when
      // the state closes.
      pairs_begin = core::lay_out(state, count - 1);
    }
    core::room(stack_, 1);
    stack_.push_back(
        frame{state, static_cast<int>(count), static_cast<int>(count - 1), top_, pairs_begin});
    top_ += count;
  }

  // Stores y (not empty), moved down to its first row, with its hash, and fetches its table
  // slot.
  // (The table and its shift come as arguments: the stores here could otherwise change them.)
  void settle(successor& e, word y, int base, const slot* table,
              std::uint64_t table_shift) const noexcept {
    const int r = row_of_bit_[std::countr_zero(y)];
    const word z = y >> (r * k1());
    e.y = z;
    e.base = base + r;
    e.hash = hash(z, base + r);
    prefetch(&table[e.hash >> table_shift]);
  }

  // The characters of a set for a general bundle, written from `out` on: a plain scan,
  // char_compare throughout. Returns the end.
  successor* open_chars(word x, int base, int last, successor* out) const {
    successor* const first = out;
    for (int r = 0; r < last; ++r) {
      if ((x & row_[r]) == 0) continue;
      const char_type& c = p_[base + r];
      bool held = false;
      for (const successor* q = first; q != out && !held; ++q) held = same_char(c, p_[q->row]);
      if (!held) *out++ = successor{0, 0, 0, base + r, -1};
    }
    for (successor* q = first; q != out; ++q) {
      const char_type& c = p_[q->row];
      word moves = 0;
      for (int r = 0; r < last; ++r) {
        if ((x & row_[r]) != 0 && same_char(c, p_[base + r])) moves |= row_[r];
      }
      q->y = moves;
    }
    return out;
  }

  // A set takes at most 2 (k + 1)^2 bits: 32 up to limit 3, 50 at limit 4. Above them the
  // first row fits when it is below 2^32, or 2^14 at limit 4, and the set and its first row
  // pack into one word: a state's key is that word, and a probe compares one word.
  static constexpr int base_shift = K <= 3 ? 32 : 2 * (K + 1) * (K + 1);
  static_assert(!Packed || (K >= 0 && K <= 4));

 public:
  // Whether the first rows of a pattern of n characters (0 to n) fit above the set.
  static constexpr bool packs(int n) noexcept {
    return K >= 0 && K <= 4 && (base_shift >= 32 || n < (1 << (64 - base_shift)));
  }

 private:
  static word pack(word x, int base) noexcept {
    return x | static_cast<word>(static_cast<std::uint32_t>(base)) << base_shift;
  }

  using key_type = std::conditional_t<Packed, word, wide_key>;
  static key_type make_key(word x, int base) noexcept {
    if constexpr (Packed) {
      return pack(x, base);
    } else {
      return wide_key{x, base};
    }
  }
  // Multiplicative hashing on the high bits, which depend on every bit of the key.
  static std::uint64_t hash_of(const key_type& k) noexcept {
    if constexpr (Packed) {
      return k * 0xD6E8FEB86659FD93ull;
    } else {
      const std::uint64_t mixed =
          k.x ^
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.base)) * 0x9E3779B97F4A7C15ull);
      return mixed * 0xD6E8FEB86659FD93ull;
    }
  }
  static std::uint64_t hash(word x, int base) noexcept { return hash_of(make_key(x, base)); }

  // The number s of the set, or ~s when it is new (a plain int keeps the result in one
  // register). The probe is the hot path (most successors are sets met before).
  // (The table, its shift and mask come as arguments, as in settle.)
  int intern(word x, int base) {
    return intern(core::table_.get(), core::shift_, core::mask_, keys_.data(), x, base,
                  hash(x, base));
  }
  [[gnu::always_inline]] int intern(const slot* table, std::uint64_t table_shift,
                                    std::size_t table_mask, const key_type* keys, word x, int base,
                                    std::uint64_t h) {
    [[maybe_unused]] const word key = pack(x, base);
    for (std::size_t i = static_cast<std::size_t>(h >> table_shift);; i = (i + 1) & table_mask) {
      const slot e = table[i];
      if (e == 0) return ~add_set(i, x, base);
      const key_type& k = keys[e - 1];
      bool match;
      if constexpr (Packed) {
        match = k == key;
      } else {
        match = ((k.x ^ x) | static_cast<std::uint32_t>(k.base ^ base)) == 0;
      }
      if (match) return static_cast<int>(e - 1);
    }
  }

  int add_set(std::size_t i, word x, int base) {
    const int s = core::add_state();
    core::room(keys_, 1);
    keys_.push_back(make_key(x, base));
    core::claim(i, s, [this](int t) { return hash_of(keys_[static_cast<std::size_t>(t)]); });
    return s;
  }

  // At least `size` + rows_ + 1 entries, the ones in use kept.
  [[gnu::noinline]] void grow_chars(std::size_t size) {
    size += static_cast<std::size_t>(rows_ + 1);
    core::charge(size * sizeof(successor));
    std::unique_ptr<successor[]> bigger(new successor[size]);
    std::copy(chars_.get(), chars_.get() + top_, bigger.get());
    chars_ = std::move(bigger);
    core::release(chars_size_ * sizeof(successor));
    chars_size_ = size;
  }

  const char_type* p_;
  int n_;
  int k_;
  int k1_;    // bits per row
  int rows_;  // rows of the window, at most 2k + 2
  word lt_k_ = 0;
  int move_shift_ = 0;  // k + 1, the shift to the next row (0 when there is none)
  int rounds_ = 0;      // of saturate: ceil(log2(k + 1)), at most 6 as k < 64 here
  int sat_rows_ = 0;
  // sat_[d * rounds_ + t]: the members round t moves when n - base = d; in place up to limit 4.
  word* sat_ = nullptr;
  word sat_small_[64] = {};
  std::vector<word> sat_big_;
  int sat_shift_[6] = {};
  int folds_ = 0;
  int fold_[7] = {};
  word starts_[65] = {};  // the first bits of rows [0, d)
  word row_[64] = {};     // the bits of row r
  word below_[65] = {};   // the bits of rows [0, d)
  std::uint8_t row_of_bit_[64] = {};
  std::vector<key_type> keys_;  // the set of each state, by number
  std::vector<frame> stack_;
  // The successors of the open frames, [0, top_) in use, in an array of chars_size_ (left
  // uninitialised: every entry is written before it is read), grown when a state opens within
  // rows_ + 1 of its end.
  std::unique_ptr<successor[]> chars_;
  std::size_t chars_size_ = 0;
  std::size_t top_ = 0;
  std::vector<word> same_;  // bytes: bit d (k + 1) of same_[i] when p[i + d] == p[i], d < rows
};

}  // namespace tolvex::detail
