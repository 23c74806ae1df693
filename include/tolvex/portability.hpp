// What the headers use beyond standard C++20, each with a standard fallback.
//
//   - prefetch: a cache hint (__builtin_prefetch on GCC and Clang; nothing elsewhere).
//   - The two-lane word of the long edit distance (edit_distance_impl.hpp, ed_word2) uses the
//     GCC/Clang vector extension, or a pair of words where it is missing or where
//     TOLVEX_NO_VECTOR_EXTENSIONS is defined (a CI build defines it to test that path).
#pragma once

namespace tolvex::detail {

/// Asks for the cache line at p ahead of its use. A hint only: p need not be dereferenceable.
inline void prefetch([[maybe_unused]] const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#endif
}

}  // namespace tolvex::detail
