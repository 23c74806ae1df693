// The lazy sequence of a depth-first trie walk, written once for retrieval (retrieval.hpp) and
// enumeration (enumeration.hpp).
//
// A deferred step is (node, where, rest): a node still to enter, what the walk knows there
// besides the node (an automaton state, the path of characters from the root), and the steps
// to take after its subtree. Asked, a step makes one deferred step per child the walk enters,
// from the smallest character up, each in front of the last, so that the greatest child comes
// first; then it answers the node's element, if the node reports one, in front of them. Steps
// that report nothing are taken in a loop, not by recursion, so a long key without values on
// the way costs no stack; a rest chain can be as long as the number of pending siblings, and it
// is released iteratively too.
//
// Iteration takes a faster road to the same elements in the same order: a cursor runs the
// walk's own reader (an explicit-stack walk of one subtree) over the step's subtree, then over
// each step of its rest chain in turn, allocating nothing per node.
//
// A Walk supplies:
//   element, where, char_type, value_type    the sequence's elements; a step's position;
//                                            the node layout's types
//   handle                                   a shared pointer that keeps the index (and the
//                                            walk's own data) alive
//   enter(handle, where, c, out) -> bool     whether the walk enters the child on c, with its
//                                            position there in out
//   reports(handle, where) -> bool           whether a node holding a value reports it there
//   make(handle, node, where)                the element of a reporting node (or a reference
//                                            to it)
//   reader(handle)                           start(node, where) -> const element* (the
//                                            node's own element, if any; strong guarantee),
//                                            then next() -> const element*, nullptr at the end
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "../seq.hpp"
#include "node.hpp"

namespace tolvex::detail {

/// The deferred step (node, where, rest) of a Walk's lazy sequence.
template <class Walk>
class deferred_step final : public seq_impl<typename Walk::element> {
  using E = typename Walk::element;
  using C = typename Walk::char_type;
  using V = typename Walk::value_type;
  using where_type = typename Walk::where;
  using handle = typename Walk::handle;

 public:
  deferred_step(handle walk, const node_header* node, where_type where,
                std::shared_ptr<const deferred_step> rest) noexcept
      : walk_(std::move(walk)), node_(node), where_(std::move(where)), rest_(std::move(rest)) {}

  ~deferred_step() override {
    std::shared_ptr<const deferred_step> r = std::move(rest_);
    while (r && r.use_count() == 1) {
      std::shared_ptr<const deferred_step> next = std::move(r->rest_);
      r = std::move(next);
    }
  }

  /// The sequence from the step s on; the empty one for null.
  static seq<E> as_seq(std::shared_ptr<const deferred_step> s) {
    if (!s) return seq<E>();
    return make_seq<E>(std::move(s));
  }

  std::optional<std::pair<E, seq<E>>> ask() const override {
    const deferred_step* cur = this;
    std::shared_ptr<const deferred_step> hold;  // keeps cur alive once it is not `this`
    for (;;) {
      std::shared_ptr<const deferred_step> r = cur->rest_;
      const std::size_t n = node_count(cur->node_);
      const C* chars = node_chars<V, C>(cur->node_, n);
      node_header* const* kids = node_children<V, C>(cur->node_, n);
      for (std::size_t i = 0; i < n; ++i) {
        where_type there{};
        if (Walk::enter(cur->walk_, cur->where_, chars[i], there)) {
          r = std::make_shared<const deferred_step>(cur->walk_, kids[i], std::move(there),
                                                    std::move(r));
        }
      }
      if (node_has(cur->node_) && Walk::reports(cur->walk_, cur->where_)) {
        return std::pair<E, seq<E>>(Walk::make(cur->walk_, cur->node_, cur->where_),
                                    as_seq(std::move(r)));
      }
      if (!r) return std::nullopt;
      hold = std::move(r);
      cur = hold.get();
    }
  }

  std::unique_ptr<seq_cursor<E>> open() const override {
    return std::make_unique<cursor>(walk_, node_, where_, rest_);
  }

 private:
  // The reader over the step's subtree, then over each step of the rest chain in turn.
  class cursor final : public seq_cursor<E> {
   public:
    cursor(handle walk, const node_header* node, where_type where,
           std::shared_ptr<const deferred_step> rest)
        : walk_(std::move(walk)),
          reader_(walk_),
          node_(node),
          where_(std::move(where)),
          rest_(std::move(rest)) {}

    const E* next() override {
      for (;;) {
        if (node_ != nullptr) {
          const E* e = reader_.start(node_, where_);  // changes nothing if it throws
          node_ = nullptr;
          where_ = where_type{};
          if (e != nullptr) return e;
        }
        if (const E* e = reader_.next()) return e;
        if (!rest_) return nullptr;
        node_ = rest_->node_;
        where_ = rest_->where_;
        std::shared_ptr<const deferred_step> r = rest_->rest_;
        rest_ = std::move(r);
      }
    }

   private:
    handle walk_;
    typename Walk::reader reader_;
    const node_header* node_;
    where_type where_;
    std::shared_ptr<const deferred_step> rest_;
  };

  handle walk_;
  const node_header* node_;
  where_type where_;
  mutable std::shared_ptr<const deferred_step> rest_;  // mutable: released by the destructor
};

}  // namespace tolvex::detail
