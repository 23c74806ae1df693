// Enumeration: every entry of an index with its key rebuilt from the edge characters.
//
// Two orders:
//   - fold order (fold, iter; to_list is its reverse): a node's entry, then its child subtrees
//     in increasing char_compare order;
//   - sequence order (to_seq): a node's entry, then its child subtrees in decreasing order, the
//     order of retrieval.
// Both walks run on an explicit stack of one frame per level plus the path of characters from
// the root, so depth costs heap, not call stack; a key of 10^6 characters is fine. As with
// retrieval, to_seq has a deferred step per child for element-by-element asking and a cursor
// on an explicit stack for iteration, which yield the same pairs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "../seq.hpp"
#include "../traits.hpp"
#include "deferred_walk.hpp"
#include "node.hpp"
#include "trie.hpp"

namespace tolvex::detail {

/// Calls visit(path, value) for every entry below and at root in fold order; `path` holds the
/// characters from the root to the entry's node.
template <StringTraits T, class V, class Visit>
void enumerate_fold_order(const node_header* root, Visit&& visit) {
  using C = typename T::char_type;
  struct frame {
    const C* chars;
    node_header* const* kids;
    std::size_t pos;
    std::size_t n;
  };
  std::vector<frame> stack;
  std::vector<C> path;
  auto enter = [&](const node_header* h) {
    if (node_has(h)) visit(std::span<const C>(path), node_value<V, C>(h));
    const std::size_t n = node_count(h);
    if (n != 0) stack.push_back({node_chars<V, C>(h, n), node_children<V, C>(h, n), 0, n});
    return n != 0;
  };
  enter(root);
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.pos == f.n) {
      stack.pop_back();
      if (!path.empty()) path.pop_back();
      continue;
    }
    const std::size_t i = f.pos++;
    const node_header* child = f.kids[i];
    path.push_back(f.chars[i]);
    if (!enter(child)) path.pop_back();  // `f` may dangle after enter; not used again
  }
}

/// A cell of a persistent path: one character and the path above it, shared by siblings.
template <class C>
struct path_cell {
  path_cell(C ch, std::shared_ptr<const path_cell> up) : c(std::move(ch)), parent(std::move(up)) {}
  // Paths are as long as keys; unlink them iteratively.
  ~path_cell() {
    std::shared_ptr<const path_cell> p = std::move(parent);
    while (p && p.use_count() == 1) {
      std::shared_ptr<const path_cell> next = std::move(p->parent);
      p = std::move(next);
    }
  }
  C c;
  mutable std::shared_ptr<const path_cell> parent;
};

/// Root-to-node characters of a persistent path.
template <class C>
std::vector<C> path_chars(const path_cell<C>* p) {
  std::vector<C> out;
  for (; p != nullptr; p = p->parent.get()) out.push_back(p->c);
  std::reverse(out.begin(), out.end());
  return out;
}

/// to_seq as a deferred walk (deferred_walk.hpp): a step's position is the persistent path
/// of characters from the root to its node; every child is entered and every value reported.
template <StringTraits T, class V>
struct enumerate_walk {
  using char_type = typename T::char_type;
  using value_type = V;
  using element = std::pair<typename T::string_type, V>;
  using where = std::shared_ptr<const path_cell<char_type>>;
  using handle = std::shared_ptr<const trie<T, V>>;

  static bool enter(const handle&, const where& path, const char_type& c, where& out) {
    out = std::make_shared<const path_cell<char_type>>(c, path);
    return true;
  }
  static bool reports(const handle&, const where&) noexcept { return true; }
  static element make(const handle&, const node_header* node, const where& path) {
    const std::vector<char_type> key = path_chars(path.get());
    return element(T::of_list(std::span<const char_type>(key)), node_value<V, char_type>(node));
  }

  // Walks one subtree in sequence order on an explicit stack of one frame per level, with the
  // path of characters from the root.
  class reader {
    using C = char_type;
    using E = element;

   public:
    explicit reader(const handle&) noexcept {}

    // Strong guarantee, here and in next: every change to the reader comes after the element
    // is made (the key built, the value copied), so an exception leaves it as it was and the
    // element last returned still valid; asking again retries the same step.
    const E* start(const node_header* h, const where& cell) {
      std::vector<C> path = path_chars(cell.get());
      const std::size_t n = node_count(h);
      if (n != 0 && stack_.capacity() == 0) stack_.reserve(8);
      const E* e = node_has(h) ? make_at(path, h) : nullptr;
      // Committed; nothing below throws.
      path_ = std::move(path);
      stack_.clear();
      if (n != 0) stack_.push_back({node_chars<V, C>(h, n), node_children<V, C>(h, n), n});
      return e;
    }

    const E* next() {
      while (!stack_.empty()) {
        frame& f = stack_.back();
        if (f.pos == 0) {
          stack_.pop_back();
          // The start node's frame is the bottom one; its characters belong to the prefix.
          if (!stack_.empty()) path_.pop_back();
          continue;
        }
        const std::size_t i = f.pos - 1;
        const node_header* child = f.kids[i];
        const C& c = f.chars[i];
        const std::size_t n = node_count(child);
        // Room first, so that the commit below cannot fail.
        if (n != 0 && stack_.size() == stack_.capacity()) stack_.reserve(2 * stack_.size());
        path_.push_back(c);  // `f` may dangle after the reserve; not used again
        const E* e = nullptr;
        if (node_has(child)) {
          try {
            e = make_at(path_, child);
          } catch (...) {
            path_.pop_back();
            throw;
          }
        }
        // Committed; nothing below throws.
        stack_.back().pos = i;
        if (n != 0) {
          stack_.push_back({node_chars<V, C>(child, n), node_children<V, C>(child, n), n});
        } else {
          path_.pop_back();  // a leaf: its character goes at once
        }
        if (e != nullptr) return e;
      }
      return nullptr;
    }

   private:
    struct frame {
      const C* chars;
      node_header* const* kids;
      std::size_t pos;
    };

    // The entry of h with key `path`, made in the slot not holding the element last returned,
    // which therefore stays valid if this throws.
    const E* make_at(const std::vector<C>& path, const node_header* h) {
      const int spare = 1 - current_;
      slots_[spare].emplace(T::of_list(std::span<const C>(path)), node_value<V, C>(h));
      current_ = spare;
      return &*slots_[spare];
    }

    std::vector<frame> stack_;
    std::vector<C> path_;
    std::optional<E> slots_[2];  // the element last returned is slots_[current_]
    int current_ = 0;
  };
};

/// The deferred step traverse(node, path, rest) of to_seq.
template <StringTraits T, class V>
using enumerate_step = deferred_step<enumerate_walk<T, V>>;

}  // namespace tolvex::detail
