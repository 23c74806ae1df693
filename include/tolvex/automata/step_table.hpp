// The step table: a byte-string automaton's moves as one flat table, for the inner loops of the
// trie walks (index/retrieval.hpp, dictionary_impl.hpp). A row per state, a column per
// character class and a last column for the final flag, so a step is two loads and no search
// through a list. Built from the automaton's public read interface (automaton.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "automaton.hpp"

namespace tolvex::detail {

/// The moves of a byte-string automaton as one flat table, for the walk's inner loop: a row
/// per state, a column per character class, and a last column holding the state's final flag.
/// Explicit transitions exist only on pattern bytes, so the classes are the distinct pattern
/// bytes plus one for every other byte (whose move is the otherwise target). An entry names its
/// target by the offset of the target's row (-1: no move), so a step is two loads and no
/// multiply. Built in O(states x classes) steps; skipped (empty) when it would exceed 2^20
/// entries, as for very long patterns.
class byte_step_table {
 public:
  byte_step_table() = default;
  byte_step_table(const automaton<char>& a, const std::string& pattern) {
    std::array<std::uint16_t, 256> cls{};
    std::vector<unsigned char> members;
    for (char c : pattern) {
      const auto b = static_cast<unsigned char>(c);
      if (cls[b] == 0) {
        members.push_back(b);
        cls[b] = static_cast<std::uint16_t>(members.size());
      }
    }
    const std::size_t classes = members.size() + 1;
    width_ = classes + 1;
    const auto states = static_cast<std::size_t>(a.state_count());
    if (states * width_ > (std::size_t{1} << 20)) return;
    bool all_bytes = true;  // every byte is a pattern byte: class 0 has no members
    for (std::size_t b = 0; b < 256; ++b) {
      cls_[b] = cls[b];
      if (cls[b] == 0) all_bytes = false;
    }
    next_.resize(states * width_);
    const int w = static_cast<int>(width_);
    for (std::size_t s = 0; s < states; ++s) {
      const int state = static_cast<int>(s);
      int* row = next_.data() + s * width_;
      // Bytes without a pair of their own take the otherwise target. Pairs are on pattern
      // bytes; they are written back to front, so that the front one wins as in a step.
      const int otherwise = a.otherwise(state);
      const int other = otherwise < 0 ? -1 : otherwise * w;
      std::fill(row, row + classes, other);
      if (all_bytes) row[0] = -1;
      const auto list = a.transitions(state);
      for (auto p = list.rbegin(); p != list.rend(); ++p) {
        const auto& [c, t] = *p;
        const std::uint16_t k = cls[static_cast<unsigned char>(c)];
        if (k != 0) row[k] = t < 0 ? -1 : t * w;
      }
      row[classes] = a.final_distance(state) + 1;  // 0 when not final
    }
  }

  bool usable() const noexcept { return !next_.empty(); }
  /// The row offset of state s.
  int offset(int s) const noexcept { return s * static_cast<int>(width_); }
  /// The row at offset o.
  const int* row_at(int o) const noexcept { return next_.data() + o; }
  const std::uint16_t* classes() const noexcept { return cls_.data(); }
  /// The column of a row that holds the state's final flag.
  std::size_t final_column() const noexcept { return width_ - 1; }
  /// Whether the state whose row is `row` is final.
  bool row_accepts(const int* row) const noexcept { return row[final_column()] != 0; }
  int step(int s, char c) const noexcept {
    const int t = row_at(offset(s))[cls_[static_cast<unsigned char>(c)]];
    return t < 0 ? -1 : t / static_cast<int>(width_);
  }
  bool accepts(int s) const noexcept { return row_accepts(row_at(offset(s))); }
  /// The final column of a row: 0 when the state is not final, else the distance of the strings
  /// it accepts plus one (for automata of the fast construction; a hand-built one holds 1).
  int final_distance(const int* row) const noexcept { return row[final_column()]; }

  /// Makes the ASCII upper-case letters step as their lower-case forms: with a lower-case
  /// pattern, the walk then matches key bytes case-insensitively at no cost per step.
  void fold_ascii_case() noexcept {
    for (int b = 'A'; b <= 'Z'; ++b)
      cls_[static_cast<std::size_t>(b)] = cls_[static_cast<std::size_t>(b + 32)];
  }

 private:
  std::array<std::uint16_t, 256> cls_{};
  std::size_t width_ = 2;
  std::vector<int> next_;
};

}  // namespace tolvex::detail
