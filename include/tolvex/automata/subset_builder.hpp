// The fast subset construction for sets of more than one 64-bit word: limits of 5 and up on
// patterns long enough that (window rows) x (k + 1) passes 64 bits.
//
// Contract and encoding as builder_core.hpp describes. A set is `w` words (2 known at compile
// time, any other count at run time); successors are computed word by word with shifts carried
// across words. Sets live one after another in one array, by state number, and the table holds
// the high half of a set's hash beside its number, so that a probe compares whole sets only on
// a hash match. The exploration keeps a frame per open set on an explicit stack of at most
// n + k + 1 frames.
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

#include "../traits.hpp"
#include "automaton.hpp"
#include "build_limits.hpp"
#include "builder_core.hpp"

namespace tolvex::detail {

/// One construction over the pattern p[0, n) and limit k. Words is the number of 64-bit words
/// of a set when known at compile time, 0 when it is taken at run time.
template <StringTraits T, int Words>
class subset_builder : builder_core<T> {
  using core = builder_core<T>;

 public:
  using char_type = typename T::char_type;
  using automaton_type = automaton<char_type>;
  using word = std::uint64_t;

  subset_builder(const char_type* p, int n, int k, int words, const build_limits& caps)
      : core(n, 0, caps),
        p_(p),
        n_(n),
        k_(k),
        k1_(k + 1),
        rows_(std::min(2 * k + 2, n + 1)),
        w_(words) {
    if constexpr (Words > 0) w_ = Words;
    core::charge(static_cast<std::size_t>(w_) * 7 * sizeof(word));  // lt_k_ and scratch_
    lt_k_.assign(static_cast<std::size_t>(w_), 0);
    for (int r = 0; r < rows_; ++r) {
      for (int j = 0; j < k_; ++j) set_bit(lt_k_.data(), r * k1_ + j);
    }
    scratch_.assign(static_cast<std::size_t>(w_) * 6, 0);
  }

  automaton_type run() {
    core::size_table(64);

    // The start set: (0, 0) saturated.
    word* s0 = tmp(0);
    zero(s0);
    set_bit(s0, 0);
    saturate(s0, 0);
    open(intern(s0, 0).first);

    while (!stack_.empty()) {
      frame& f = stack_.back();
      word* next = tmp(0);
      int base = bases_[static_cast<std::size_t>(f.state)];
      bool on_char;
      int row = 0;
      if (f.next > 0) {
        --f.next;
        row = rows_stack_[f.rows_begin + static_cast<std::size_t>(f.next)];
        on_char = true;
        char_successor(key(f.state), base, row, next);
      } else if (!f.other_done) {
        f.other_done = true;
        on_char = false;
        any_successor(key(f.state), base, next);
      } else {
        core::close(f.state, f.pairs_begin);
        rows_stack_.resize(f.rows_begin);
        stack_.pop_back();
        continue;
      }
      if (is_zero(next)) continue;
      base = normalise(next, base);
      const auto [target, fresh] = intern(next, base);
      if (on_char) {
        core::add_pair(f.pairs_begin, p_[row], target);
      } else {
        core::set_otherwise(f.state, target);
      }
      if (fresh) open(target);  // may move the stack: f is not used after this
    }
    return core::finish();
  }

 private:
  struct frame {
    int state;
    int next;                 // characters still to follow, taken from the back
    std::size_t rows_begin;   // this frame's rows in rows_stack_, in order of first meeting
    std::size_t pairs_begin;  // this frame's pairs in pending_, in order of writing
    bool other_done;
  };

  int w() const noexcept {
    if constexpr (Words > 0) {
      return Words;
    } else {
      return w_;
    }
  }

  // --- Word vectors of w() words ----------------------------------------------------------

  word* tmp(int i) noexcept { return scratch_.data() + static_cast<std::size_t>(i * w()); }
  word* key(int state) noexcept {
    return keys_.data() + static_cast<std::size_t>(state) * static_cast<std::size_t>(w());
  }
  static void set_bit(word* x, long long b) noexcept { x[b >> 6] |= word{1} << (b & 63); }
  void zero(word* x) const noexcept {
    for (int i = 0; i < w(); ++i) x[i] = 0;
  }
  bool is_zero(const word* x) const noexcept {
    word acc = 0;
    for (int i = 0; i < w(); ++i) acc |= x[i];
    return acc == 0;
  }
  // dst = src << s, bits moving to higher positions; dst and src may not overlap.
  void shl(word* dst, const word* src, int s) const noexcept {
    const int q = s >> 6;
    const int r = s & 63;
    for (int i = w() - 1; i >= 0; --i) {
      word v = 0;
      if (i - q >= 0) {
        v = src[i - q] << r;
        if (r != 0 && i - q - 1 >= 0) v |= src[i - q - 1] >> (64 - r);
      }
      dst[i] = v;
    }
  }
  // x >>= s in place.
  void shr(word* x, long long s) const noexcept {
    const long long q = s >> 6;
    const int r = static_cast<int>(s & 63);
    for (int i = 0; i < w(); ++i) {
      word v = 0;
      if (i + q < w()) {
        v = x[i + q] >> r;
        if (r != 0 && i + q + 1 < w()) v |= x[i + q + 1] << (64 - r);
      }
      x[i] = v;
    }
  }
  // x &= the first m bits.
  void keep_prefix(word* x, long long m) const noexcept {
    for (int i = 0; i < w(); ++i) {
      const long long lo = static_cast<long long>(i) * 64;
      if (m <= lo) {
        x[i] = 0;
      } else if (m < lo + 64) {
        x[i] &= (word{1} << (m - lo)) - 1;
      }
    }
  }
  // Whether x has a bit in [lo, hi).
  bool any_in(const word* x, long long lo, long long hi) const noexcept {
    for (long long b = lo; b < hi;) {
      const long long i = b >> 6;
      const int off = static_cast<int>(b & 63);
      const long long take = std::min<long long>(64 - off, hi - b);
      const word m = take == 64 ? ~word{0} : ((word{1} << take) - 1) << off;
      if (x[i] & m) return true;
      b += take;
    }
    return false;
  }
  // dst |= x restricted to bits [lo, hi).
  void or_range(word* dst, const word* x, long long lo, long long hi) const noexcept {
    for (long long b = lo; b < hi;) {
      const long long i = b >> 6;
      const int off = static_cast<int>(b & 63);
      const long long take = std::min<long long>(64 - off, hi - b);
      const word m = take == 64 ? ~word{0} : ((word{1} << take) - 1) << off;
      dst[i] |= x[i] & m;
      b += take;
    }
  }
  // Bits of rows [0, min(n - base, R)): the members that have a next row.
  long long below_n_bits(int base) const noexcept {
    return static_cast<long long>(std::min(n_ - base, rows_)) * k1_;
  }

  // --- Successors --------------------------------------------------------------------------

  // Adds the Epsilon closure: (i, j) -> (i+1, j+1) for j < k, i < n, to a fixpoint. Each round
  // moves the frontier one diagonal step, so at most k rounds.
  void saturate(word* x, int base) noexcept {
    if (k_ == 0) return;
    word* front = tmp(2);
    word* moved = tmp(3);
    for (int i = 0; i < w(); ++i) front[i] = x[i];
    const long long below = below_n_bits(base);
    for (;;) {
      for (int i = 0; i < w(); ++i) front[i] &= lt_k_[static_cast<std::size_t>(i)];
      keep_prefix(front, below);
      shl(moved, front, k1_ + 1);
      word fresh = 0;
      for (int i = 0; i < w(); ++i) {
        moved[i] &= ~x[i];
        x[i] |= moved[i];
        fresh |= moved[i];
        front[i] = moved[i];
      }
      if (fresh == 0) return;
    }
  }

  // out = the Any targets of x, unsaturated: (i, j+1) and, below row n, (i+1, j+1), for j < k.
  void any_targets(const word* x, int base, word* out) noexcept {
    zero(out);
    if (k_ == 0) return;
    word* src = tmp(1);
    word* diag = tmp(4);
    for (int i = 0; i < w(); ++i) src[i] = x[i] & lt_k_[static_cast<std::size_t>(i)];
    shl(out, src, 1);
    keep_prefix(src, below_n_bits(base));
    shl(diag, src, k1_ + 1);
    for (int i = 0; i < w(); ++i) out[i] |= diag[i];
  }

  // out = the successor of x for any character without a pair of its own.
  void any_successor(const word* x, int base, word* out) noexcept {
    any_targets(x, base, out);
    saturate(out, base);
  }

  // out = the successor of x on p[row]: the members on rows whose character compares equal to
  // it move one row down, joined with the Any targets, then saturated.
  void char_successor(const word* x, int base, int row, word* out) {
    word* src = tmp(5);
    zero(src);
    const char_type& c = p_[row];
    const int last = std::min(n_ - base, rows_);
    for (int r = 0; r < last; ++r) {
      const long long lo = static_cast<long long>(r) * k1_;
      bool equal;
      if constexpr (is_byte_traits<T>) {
        equal = p_[base + r] == c;
      } else {
        if (!any_in(x, lo, lo + k1_)) continue;  // char_compare only where a member is
        equal = T::char_compare(c, p_[base + r]) == 0;
      }
      if (equal) or_range(src, x, lo, lo + k1_);
    }
    any_targets(x, base, out);
    word* moved = tmp(4);
    shl(moved, src, k1_);
    for (int i = 0; i < w(); ++i) out[i] |= moved[i];
    saturate(out, base);
  }

  // Moves x down so that its smallest row is row 0; returns the new base.
  int normalise(word* x, int base) const noexcept {
    long long low = 0;
    for (int i = 0; i < w(); ++i) {
      if (x[i] != 0) {
        low = static_cast<long long>(i) * 64 + std::countr_zero(x[i]);
        break;
      }
    }
    const long long r = low / k1_;
    if (r > 0) shr(x, r * k1_);
    return base + static_cast<int>(r);
  }

  // --- Interning ---------------------------------------------------------------------------

  std::uint64_t hash(const word* x, int base) const noexcept {
    std::uint64_t h =
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(base)) * 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < w(); ++i) {
      h ^= x[i];
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    return h;
  }

  bool same(int state, const word* x, int base) noexcept {
    if (bases_[static_cast<std::size_t>(state)] != base) return false;
    const word* y = key(state);
    for (int i = 0; i < w(); ++i) {
      if (y[i] != x[i]) return false;
    }
    return true;
  }

  // The number of the set (x, base) and whether it was new.
  std::pair<int, bool> intern(const word* x, int base) {
    std::size_t i = core::home(hash(x, base));
    for (; core::table_[i] != 0; i = (i + 1) & core::mask_) {
      const int s = static_cast<int>(core::table_[i] - 1);
      if (same(s, x, base)) return {s, false};
    }
    const int s = core::add_state();
    core::room(bases_, 1);
    bases_.push_back(base);
    core::room(keys_, static_cast<std::size_t>(w()));
    keys_.insert(keys_.end(), x, x + w());
    core::claim(i, s, [this](int t) { return hash(key(t), bases_[static_cast<std::size_t>(t)]); });
    return {s, true};
  }

  // --- Exploration -------------------------------------------------------------------------

  // Starts exploring a freshly numbered state: final flag, characters in order of first
  // meeting (distinct under char_compare, the first of each kind kept).
  void open(int state) {
    const int base = bases_[static_cast<std::size_t>(state)];
    const word* x = key(state);
    if (n_ - base < rows_) {
      const long long lo = static_cast<long long>(n_ - base) * k1_;
      for (int j = 0; j < k1_; ++j) {  // the least j on row n, if any (see set_final_distance)
        if (any_in(x, lo + j, lo + j + 1)) {
          core::set_final_distance(state, j);
          break;
        }
      }
    }
    const std::size_t rows_begin = rows_stack_.size();
    const int last = std::min(n_ - base, rows_);
    for (int r = 0; r < last; ++r) {
      const long long lo = static_cast<long long>(r) * k1_;
      if (!any_in(x, lo, lo + k1_)) continue;
      const char_type& c = p_[base + r];
      bool held = false;
      for (std::size_t q = rows_begin; q < rows_stack_.size(); ++q) {
        const char_type& d = p_[rows_stack_[q]];
        if constexpr (is_byte_traits<T>) {
          held = c == d;
        } else {
          held = T::char_compare(c, d) == 0;
        }
        if (held) break;
      }
      if (!held) {
        core::room(rows_stack_, 1);
        rows_stack_.push_back(base + r);
      }
    }
    core::room(stack_, 1);
    stack_.push_back(frame{state, static_cast<int>(rows_stack_.size() - rows_begin), rows_begin,
                           core::pending_.size(), false});
  }

  const char_type* p_;
  int n_;
  int k_;
  int k1_;                     // bits per row
  int rows_;                   // rows of the window
  int w_;                      // words per set
  std::vector<word> lt_k_;     // bits with j < k
  std::vector<word> scratch_;  // six vectors of w() words
  std::vector<word> keys_;     // the set of state s at key(s)
  std::vector<int> bases_;     // and its first row
  std::vector<frame> stack_;
  std::vector<int> rows_stack_;  // per open frame: a row for each character
};

}  // namespace tolvex::detail
