// The query surface a frozen dictionary shares with the mutable dictionary: what a ranked search
// looks for (search_options) and what it answers (basic_hit).
//
// TEMPORARY: these two types are the mutable dictionary's. Until both live on one branch they are
// repeated here, member for member; when the dictionary header is present this file is to become
//   #include "../dictionary.hpp"
// and nothing else in frozen/ changes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvex {

/// What a ranked search looks for.
///
///   tolvex::search_options o;
///   o.max_distance = 2;
///   o.max_results = 10;        // the ten best
///   o.transpositions = true;   // "teh" is 1 from "the"
///   d.search("teh", o);
struct search_options {
  /// The largest distance reported; >= 0 (a negative one is std::invalid_argument).
  int max_distance = 2;
  /// Keep only the best this many hits (the first of the order: distance, then key).
  std::size_t max_results = SIZE_MAX;
  /// Swapping two neighbouring characters costs 1: the optimal string alignment distance
  /// (a swapped pair is not edited again).
  bool transpositions = false;
  /// A key matches when one of its prefixes is within max_distance; its distance is the least
  /// over its prefixes (autocomplete: "dicti" finds "dictionary" at 0).
  bool prefix = false;
  /// Byte dictionaries: ASCII letters compare without case, on both sides. The hit's key is
  /// the stored key. No effect on other string types.
  bool ignore_case = false;
};

/// One answer of a ranked search: the stored key, its value and its distance to the pattern.
template <class String, class V>
struct basic_hit {
  String key;
  V value;
  int distance;
  friend bool operator==(const basic_hit&, const basic_hit&) = default;
};

}  // namespace tolvex
