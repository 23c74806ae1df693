// Approximate retrieval: walking the trie and a Levenshtein automaton in step.
//
// Order. A node's value comes first, then its child subtrees from the greatest edge character
// down; a subtree is entered whenever the automaton has a move on its edge, and a value is
// reported when its node is reached in a final state.
//
// Two forms produce that order:
//   - retrieve_step, the deferred step of the lazy sequence: asked, it makes one deferred step
//     per child the automaton can enter (the greatest ends up first) and answers the node's
//     value, if reported, in front of them. It allocates a step per entered child; it is what
//     asking a seq element by element costs.
//   - retrieve_walker, the fast path behind retrieve_l, range-for and list_of_seq: a
//     depth-first walk on an explicit stack of pending (node, state) pairs. An automaton path
//     is at most pattern length + limit characters long (every character moves the minimum of
//     consumed + edits up by one), so the stack holds the pending siblings of at most pattern
//     length + limit + 1 levels; it is reserved once per query and grows at most a few times,
//     never per visited node.
// The tests compare both forms on random indexes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "../automata/automaton.hpp"
#include "../automata/construction.hpp"
#include "../automata/step_table.hpp"
#include "../portability.hpp"
#include "../seq.hpp"
#include "../traits.hpp"
#include "deferred_walk.hpp"
#include "node.hpp"
#include "trie.hpp"

namespace tolvex::detail {

/// The automaton of a query and, for byte strings, its step table.
template <StringTraits T>
struct query_automaton {
  using C = typename T::char_type;
  using ops = construction<T>;

  query_automaton(int limit, const typename T::string_type& pattern)
      : a(ops::of_string(limit, pattern)),
        depth(static_cast<std::size_t>(length_of<T>(pattern)) + static_cast<std::size_t>(limit) +
              1) {
    if constexpr (is_byte_traits<T>) table = byte_step_table(a, pattern);
  }

  int step(int s, const C& c) const {
    if constexpr (is_byte_traits<T>) {
      if (table.usable()) return table.step(s, c);
    }
    return ops::step(a, s, c);
  }
  bool accepts(int s) const noexcept {
    if constexpr (is_byte_traits<T>) {
      if (table.usable()) return table.accepts(s);
    }
    return ops::accepts(a, s);
  }

  automaton<C> a;
  std::size_t depth;  // levels a walk can descend: pattern length + limit + 1
  struct none {};
  std::conditional_t<is_byte_traits<T>, byte_step_table, none> table{};
};

/// What a retrieval keeps alive: the index (so its nodes) and the automaton.
template <StringTraits T, class V>
struct retrieve_context {
  trie<T, V> keep;
  query_automaton<T> q;
};

/// Hints that h is about to be read. The walk waits on memory; issuing the loads of all the
/// children it will enter at once lets them overlap.
inline void prefetch_node(const node_header* h) noexcept {
  // Nodes are not line-aligned: a small node (up to 32 bytes, most of them) may straddle two
  // cache lines, so ask for the line of its last byte too.
  prefetch(h);
  prefetch(reinterpret_cast<const char*>(h) + 31);
}

/// Room for n more items on a walk's stack whose bounds the walk keeps in locals (base, top,
/// cap over `stack`), at least doubling it. Out of line: the walks call it rarely.
template <class Item>
[[gnu::noinline]] void grow_walk_stack(std::vector<Item>& stack, Item*& base, Item*& top,
                                       Item*& cap, std::size_t n) {
  const auto used = static_cast<std::size_t>(top - base);
  stack.resize(std::max(2 * stack.size(), used + n));
  base = stack.data();
  top = base + used;
  cap = base + stack.size();
}

/// Depth-first walk of one subtree under the automaton, yielding the reported values in
/// retrieval order, the subtree's root first.
///
/// The stack holds (node, state) pairs still to enter. Entering a node pushes every child the
/// automaton can enter, in increasing character order (so the greatest is entered next), and
/// prefetches it; then the node's own value is reported if its state is final. The pairs on
/// the stack are the pending siblings along one root path, at most (pattern length + limit +
/// 1) levels of them.
template <StringTraits T, class V>
class retrieve_walker {
  using C = typename T::char_type;
  using ops = construction<T>;

 public:
  explicit retrieve_walker(const query_automaton<T>& q)
      : q_(&q), stack_(std::min<std::size_t>(4 * q.depth + 16, 4096)) {}

  /// Starts the walk at h, which the automaton reached in state s.
  void start(const node_header* h, int s) {
    if constexpr (is_byte_traits<T>) {
      if (q_->table.usable()) s = q_->table.offset(s);
    }
    stack_[0] = {h, s};
    top_ = 1;
  }

  /// The next reported value, or nullptr at the end. The pointer refers into the index and
  /// stays valid while the index lives.
  const V* next() {
    if constexpr (is_byte_traits<T>) {
      if (q_->table.usable()) return next_by_table();
    }
    while (top_ != 0) {
      // The children go where the node was; top_ moves only once they are all in place, so a
      // throwing char_compare (or allocation) leaves the walk as it was (strong guarantee).
      const std::size_t at = top_ - 1;
      const item it = stack_[at];
      const std::size_t n = node_count(it.node);
      std::size_t end = at;
      if (n != 0) {
        if (at + n > stack_.size()) stack_.resize(std::max(2 * stack_.size(), at + n));
        const C* chars = node_chars<V, C>(it.node, n);
        node_header* const* kids = node_children<V, C>(it.node, n);
        item* out = stack_.data() + at;
        try {
          for (std::size_t i = 0; i < n; ++i) {
            const int t = q_->step(it.state, chars[i]);
            if (t < 0) continue;
            prefetch_node(kids[i]);
            *out++ = {kids[i], t};
          }
        } catch (...) {
          stack_[at] = it;
          throw;
        }
        end = static_cast<std::size_t>(out - stack_.data());
      }
      top_ = end;
      if (node_has(it.node) && q_->accepts(it.state)) return &node_value<V, C>(it.node);
    }
    return nullptr;
  }

 private:
  // The walk over a byte step table; the stack's states are row offsets.
  const V* next_by_table() {
    const byte_step_table& table = q_->table;
    const std::uint16_t* cls = table.classes();
    const int* rows = table.row_at(0);
    const std::size_t final_column = table.final_column();
    // The stack in locals: the stores of pushed items could otherwise alias the members and
    // force them to be reloaded at every node.
    item* base = stack_.data();
    item* top = base + top_;
    item* cap = base + stack_.size();
    const V* found = nullptr;
    while (top != base) {
      const item it = *--top;
      const int* row = rows + it.state;
      const std::uint32_t meta = it.node->meta;
      std::size_t n = meta & node_count_mask;
      if (n != 0) {
        if (n == node_wide) n = node_count(it.node);
        if (static_cast<std::size_t>(cap - top) < n) grow_walk_stack(stack_, base, top, cap, n);
        const C* chars = node_chars<V, C>(it.node, n);
        node_header* const* kids = nullptr;  // found on the first edge taken
        for (std::size_t i = 0; i < n; ++i) {
          const int t = row[cls[static_cast<unsigned char>(chars[i])]];
          if (t < 0) continue;
          if (kids == nullptr) kids = node_children<V, C>(it.node, n);
          prefetch_node(kids[i]);
          *top++ = {kids[i], t};
        }
      }
      if ((meta & node_has_value) != 0 && row[final_column] != 0) {
        found = &node_value<V, C>(it.node);
        break;
      }
    }
    top_ = static_cast<std::size_t>(top - base);
    return found;
  }

 private:
  struct item {
    const node_header* node;
    int state;
  };

  const query_automaton<T>* q_;
  std::vector<item> stack_;  // [0, top_) in use; resized, never shrunk
  std::size_t top_ = 0;
};

/// Retrieval as a deferred walk (deferred_walk.hpp): a step's position is the automaton state
/// reached at its node; a child is entered when the automaton has a move on its edge, a value
/// reported when its node is reached in a final state.
template <StringTraits T, class V>
struct retrieve_walk {
  using char_type = typename T::char_type;
  using value_type = V;
  using element = V;
  using where = int;
  using handle = std::shared_ptr<const retrieve_context<T, V>>;

  static bool enter(const handle& ctx, int s, const char_type& c, int& out) {
    out = ctx->q.step(s, c);
    return out >= 0;
  }
  static bool reports(const handle& ctx, int s) noexcept { return ctx->q.accepts(s); }
  static const V& make(const handle&, const node_header* node, int) noexcept {
    return node_value<V, char_type>(node);
  }

  class reader {
   public:
    explicit reader(const handle& ctx) : walker_(ctx->q) {}
    const V* start(const node_header* node, int s) {
      walker_.start(node, s);
      return nullptr;  // the walk reports the node's value itself
    }
    const V* next() { return walker_.next(); }

   private:
    retrieve_walker<T, V> walker_;
  };
};

/// The deferred step traverse(node, state, rest) of a retrieval sequence.
template <StringTraits T, class V>
using retrieve_step = deferred_step<retrieve_walk<T, V>>;

}  // namespace tolvex::detail
