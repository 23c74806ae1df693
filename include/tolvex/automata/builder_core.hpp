// What the two fast subset constructions share (subset_builder.hpp for sets of several words,
// word_builder.hpp for sets of one), and the state-for-state contract they both keep.
//
// Both produce the automaton of the reference construction (dfa.hpp, a test oracle) state for
// state: the same numbering (depth first, a set numbered when first met), the same lists in the
// same order, the same otherwise targets and final flags. They differ from it in three ways.
//
// 1. Each set is explored once. The reference explores a set again each time it is reached;
//    a repeat adds nothing, since every set reachable from it already has its number, the
//    store ignores a pair it holds and the other writes repeat earlier values. Here a set is
//    explored right after it is first numbered and never again. As the NDA has no cycle, a set
//    met again is never one still being explored.
//
// 2. The NDA stays implicit and sets are bit vectors. NDA state (i, j) is bit
//    (i - base) * (k + 1) + j of a window whose first row is `base`, the smallest i in the set,
//    so the ascending order of bits is the element order of the sets. A set reached by a string
//    of length t holds only states with |i - t| <= j <= k, hence at most 2k + 1 rows; a
//    successor, before it is moved down to its own smallest row, spans at most 2k + 2 rows of
//    its parent's window. The window has R = min(2k + 2, n + 1) rows, one 64-bit word up to
//    k = 4 and a handful beyond. The transitions become shifts:
//      Char p[i]:        (i, j) -> (i+1, j)        shift by k + 1 on the matching rows;
//      Any, j < k:       (i, j) -> (i, j+1)        shift by 1;
//                        (i, j) -> (i+1, j+1)      shift by k + 2, rows below n;
//      Epsilon, j < k:   (i, j) -> (i+1, j+1)      shift by k + 2, rows below n, closed under
//                                                  it by doubling (saturate).
//    Saturation distributes over union, so the Any targets of a set are saturated once and
//    joined to each character's successor.
//
// 3. Sets are interned in a flat open-addressing table that maps (base, words) to the state
//    number (the table below), and the exploration runs on an explicit stack. Every NDA
//    transition raises i + j, so each nested set has a larger smallest i + j than its parent,
//    and the stack never holds more than n + k + 1 frames.
//
// Caps. An automaton for pattern length n and limit k has at least n + k + 1 states (along the
// longest accepted string each step raises the smallest i + j). build_limits (build_limits.hpp)
// caps the states (2^24 by default) and the bytes the construction holds (192 MiB). The least
// the automaton needs is checked before anything is allocated (build_automaton, in
// construction.hpp), so an absurd limit fails at once; then every allocation of the
// construction (records, pairs, interned sets, the table, the stack, scratch) is charged against
// the bytes before it is made (builder_core::charge), and the states are counted as they are
// added, so a construction past either cap stops with std::length_error having held no more
// than the cap.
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

namespace tolvex::detail {

/// What both builders share: the automaton being filled, the caps, and the lists of the states
/// still open. A state's pairs are written one at a time while its successors are explored
/// (each child's whole subtree comes between two of them), so they wait in `pending_` until the
/// state closes, and then move to the pair array in one piece, newest first. (The byte-string
/// construction knows the length of each list when the state opens and lays it out in place
/// then: lay_out.)
template <StringTraits T>
class builder_core {
 public:
  using char_type = typename T::char_type;
  using automaton_type = automaton<char_type>;
  using pair_type = typename automaton_type::pair_type;
  /// The bytes of one state's record.
  static constexpr std::size_t record_size = sizeof(typename automaton_type::state_record);

 protected:
  // `states`: the records to reserve, if the budget allows (a quarter of it at most).
  builder_core(int n, std::size_t states, const build_limits& caps) : caps_(caps) {
    // Reserved before the records are made, so that the reservation moves nothing.
    const std::size_t need = static_cast<std::size_t>(n) + 1;
    const std::size_t want =
        std::min({states, caps_.max_states, caps_.max_bytes / 4 / record_size});
    grow(a_.states_, std::max(want, need), need);
    a_.states_.resize(need);
  }

  // A new state; the record array doubles when full, as the store does (to less, within the
  // budget, when doubling would not fit).
  int add_state() {
    const std::size_t len = static_cast<std::size_t>(a_.len_);
    if (len >= caps_.max_states) [[unlikely]] {
      over_cap();
    }
    if (len == a_.states_.size()) [[unlikely]] {
      grow_records();
    }
    return a_.len_++;
  }

  // --- The byte budget -----------------------------------------------------------------------

  // Charges `bytes` about to be allocated; throws std::length_error past the cap.
  void charge(std::size_t bytes) {
    if (bytes > caps_.max_bytes - used_) over_bytes();
    used_ += bytes;
  }
  void release(std::size_t bytes) noexcept { used_ -= bytes; }

  // Gives v room for `want` elements, or as many as the budget allows but no fewer than
  // `least` (throws std::length_error then). The old and the new buffer are both charged while
  // the elements move.
  template <class Vec>
  [[gnu::noinline]] void grow(Vec& v, std::size_t want, std::size_t least) {
    using E = typename Vec::value_type;
    const std::size_t old = v.capacity();
    if (want <= old) return;
    const std::size_t fits = (caps_.max_bytes - used_) / sizeof(E);
    const std::size_t cap = std::min(want, fits);
    if (cap < least) over_bytes();
    used_ += cap * sizeof(E);
    v.reserve(cap);
    used_ -= old * sizeof(E);
  }
  // Room for `extra` more elements of v, doubling.
  template <class Vec>
  [[gnu::always_inline]] void room(Vec& v, std::size_t extra) {
    const std::size_t need = v.size() + extra;
    if (need > v.capacity()) [[unlikely]] {
      grow(v, std::max(need, 2 * v.capacity()), need);
    }
  }

  // Room for a stack `depth` deep and about `pairs` pairs, so that the usual construction does
  // not reallocate. Byte characters get room for their lists at once, which are laid out in it
  // (lay_out) and copied to the automaton by finish.
  void reserve(std::size_t pairs, std::size_t depth) {
    // A quarter of the budget at most: a presize is a guess.
    pairs = std::min({pairs, std::size_t{UINT32_MAX}, caps_.max_bytes / 4 / sizeof(pair_type)});
    if constexpr (is_byte_traits<T>) {
      charge(pairs * sizeof(pair_type));
      laid_out_ = lay_out_buffer(pairs);
    } else {
      grow(a_.pairs_, pairs, 0);
      const std::size_t open = std::min<std::size_t>(depth * 2, 1 << 16);
      grow(pending_, open, 0);
    }
  }

  void set_final(int state, bool final) noexcept {
    a_.states_[static_cast<std::size_t>(state)].final = final ? 1 : 0;
  }
  // --- Distances of final states ----------------------------------------------------------
  // A final state records the distance of the strings it accepts, plus one: `final` stays
  // non-zero exactly when the state is final. A set is closed under the diagonal moves, so its
  // least j + (n - i) is reached at i = n: the distance is the least j on row n.
  void set_final_distance(int state, int distance) noexcept {
    a_.states_[static_cast<std::size_t>(state)].final = static_cast<std::uint32_t>(distance + 1);
  }
  // --- end of distances -------------------------------------------------------------------
  void set_otherwise(int state, int target) noexcept {
    a_.states_[static_cast<std::size_t>(state)].otherwise = target;
  }

  // Adds (c, target) to the open state whose pairs start at pending_[from], unless an equal
  // pair (plain equality) is there already.
  void add_pair(std::size_t from, const char_type& c, int target) {
    // Byte characters of one state are distinct, so only other bundles can repeat a pair (a
    // char_compare under which a character differs from itself would).
    if constexpr (!is_byte_traits<T>) {
      for (std::size_t q = from; q < pending_.size(); ++q) {
        if (pending_[q].second == target && pending_[q].first == c) return;
      }
    }
    room(pending_, 1);
    pending_.emplace_back(c, target);
  }

  // Gives `state` the next `count` slots of the pair array as its list (filled in through
  // pairs_at);
  // returns where it starts.
  std::size_t lay_out(int state, std::size_t count) {
    if (laid_ + count > laid_out_.size) [[unlikely]] {
      grow_pairs(count);
    }
    auto& rec = a_.states_[static_cast<std::size_t>(state)];
    rec.begin = static_cast<std::uint32_t>(laid_);
    rec.end = static_cast<std::uint32_t>(laid_ + count);
    laid_ += count;
    return rec.begin;
  }
  // Where pair `at` of the pair array is; moves when the array grows.
  pair_type* pairs_at(std::size_t at) noexcept { return laid_out_.data + at; }
  // Once every pair of a laid-out list is in place: the copies in the record.
  void seal(int state) noexcept { a_.sync_head(state, laid_out_.data); }

  // Closes a state: its pairs were written newest last, the list holds them newest first.
  void close(int state, std::size_t from) {
    auto& rec = a_.states_[static_cast<std::size_t>(state)];
    const std::size_t count = pending_.size() - from;
    auto& out = a_.pairs_;
    if (out.size() + count > UINT32_MAX) {
      throw std::length_error("of_string: automaton exceeds the pair cap");
    }
    room(out, count);
    rec.begin = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), pending_.rbegin(),
               pending_.rbegin() + static_cast<std::ptrdiff_t>(count));
    rec.end = static_cast<std::uint32_t>(out.size());
    a_.sync_head(state);
    pending_.resize(from);
  }

  // Lists lie in the pair array in the order in which their states opened or closed; the
  // records say where. A walk reads one record and one short run of pairs per step either way.
  automaton_type finish() {
    if (laid_out_.data != nullptr) {
      grow(a_.pairs_, laid_, laid_);  // the copy, while the laid-out pairs are still held
      a_.pairs_.assign(laid_out_.data, laid_out_.data + laid_);
    }
    const auto end = static_cast<std::uint32_t>(a_.pairs_.size());
    for (std::size_t s = static_cast<std::size_t>(a_.len_); s < a_.states_.size(); ++s) {
      a_.states_[s].begin = a_.states_[s].end = end;
    }
    return std::move(a_);
  }

  int len() const noexcept { return a_.len_; }

  // --- The table of sets ------------------------------------------------------------------
  // Maps a set to its number by state + 1 in a slot (0: free); the sets themselves are kept by
  // the builder, by number. A set's home slot is given by the high bits of its 64-bit hash,
  // collisions probe linearly. The table is at most half full (it doubles past that), so a
  // probe ends at a free slot. Small slots keep the table in the first-level cache where the
  // automaton is small and out of the way of everything else where it is large.
  using slot = std::uint32_t;

  // A table of `size` (a power of two) free slots.
  void size_table(std::size_t size) {
    charge(size * sizeof(slot));
    table_.reset(new slot[size]);
    std::memset(static_cast<void*>(table_.get()), 0, size * sizeof(slot));
    mask_ = size - 1;
    shift_ = static_cast<std::uint64_t>(64 - std::countr_zero(size));
  }
  // The home slot of hash h.
  std::size_t home(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h >> shift_); }
  // Records state s in the free slot i, doubling the table, with hash_of(t) the hash of each
  // state t, when it gets more than half full.
  template <class HashOf>
  void claim(std::size_t i, int s, HashOf&& hash_of) {
    table_[i] = static_cast<slot>(s + 1);
    if (static_cast<std::size_t>(s + 1) * 2 > mask_ + 1) [[unlikely]] {
      grow_table(hash_of);
    }
  }

  std::unique_ptr<slot[]> table_;
  std::size_t mask_ = 0;      // table size - 1
  std::uint64_t shift_ = 64;  // 64 - log2(table size): slots by the high bits of the hash

  build_limits caps_;
  std::size_t used_ = 0;  // bytes charged and not released
  automaton_type a_;
  std::vector<pair_type> pending_;  // the pairs of the open states, in order of writing

 private:
  [[noreturn, gnu::noinline]] static void over_cap() {
    throw std::length_error("of_string: automaton exceeds the state cap");
  }
  [[noreturn, gnu::noinline]] static void over_bytes() {
    throw std::length_error("of_string: construction exceeds the memory cap");
  }

  template <class HashOf>
  [[gnu::noinline]] void grow_table(HashOf& hash_of) {
    const std::size_t old = mask_ + 1;
    const std::unique_ptr<slot[]> keep = std::move(table_);  // freed once the new one is filled
    size_table(old * 2);
    release(old * sizeof(slot));
    for (int s = 0; s < a_.len_; ++s) {
      std::size_t i = home(hash_of(s));
      while (table_[i] != 0) i = (i + 1) & mask_;
      table_[i] = static_cast<slot>(s + 1);
    }
  }

  [[gnu::noinline]] void grow_records() {
    const std::size_t len = a_.states_.size();
    if (a_.states_.capacity() < 2 * len) grow(a_.states_, 2 * len, len + 1);
    a_.states_.resize(std::min(2 * len, a_.states_.capacity()));
  }

  // The array doubles (within the 32-bit offsets of the records) when a list does not fit.
  [[gnu::noinline]] void grow_pairs(std::size_t count) {
    if (laid_ + count > UINT32_MAX) {
      throw std::length_error("of_string: automaton exceeds the pair cap");
    }
    const std::size_t least = laid_ + count;
    const std::size_t fits = (caps_.max_bytes - used_) / sizeof(pair_type);
    const std::size_t size =
        std::min(std::max(least, std::min<std::size_t>(2 * laid_out_.size, UINT32_MAX)), fits);
    if (size < least) over_bytes();
    charge(size * sizeof(pair_type));
    lay_out_buffer bigger(size);
    std::uninitialized_copy_n(laid_out_.data, laid_, bigger.data);
    release(laid_out_.size * sizeof(pair_type));
    laid_out_ = std::move(bigger);
  }

  // The pairs of the laid-out lists until finish copies them to the automaton: storage that is
  // written before it is read, so it is neither cleared nor copied beyond what is laid out as it
  // grows. Only byte characters are laid out, whose pairs are made with std::construct_at and
  // need no destruction.
  struct lay_out_buffer {
    lay_out_buffer() = default;
    explicit lay_out_buffer(std::size_t n)
        : data(std::allocator<pair_type>().allocate(n)), size(n) {
      static_assert(std::is_trivially_destructible_v<pair_type>);
    }
    lay_out_buffer(const lay_out_buffer&) = delete;
    lay_out_buffer& operator=(lay_out_buffer&& o) noexcept {
      std::swap(data, o.data);
      std::swap(size, o.size);
      return *this;
    }
    ~lay_out_buffer() {
      if (data != nullptr) std::allocator<pair_type>().deallocate(data, size);
    }
    pair_type* data = nullptr;
    std::size_t size = 0;
  };

  std::size_t laid_ = 0;  // pairs laid out so far
  lay_out_buffer laid_out_;
};

}  // namespace tolvex::detail
