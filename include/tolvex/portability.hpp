// What the headers use beyond standard C++20, each with a standard fallback.
//
//   - prefetch: a cache hint (__builtin_prefetch on GCC and Clang; nothing elsewhere).
//   - The two-lane word of the long edit distance (edit_distance_impl.hpp, ed_word2) uses the
//     GCC/Clang vector extension, or a pair of words where it is missing or where
//     TOLVEX_NO_VECTOR_EXTENSIONS is defined (a CI build defines it to test that path).
//   - TOLVEX_LIBRARY_ENTRY: marks the entry points of the instances the compiled library holds
//     (instances.hpp) as never inlined in compiled mode; nothing in header-only mode.
//   - TOLVEX_ENTRY_INLINE: `inline` on those entry points, defined outside their class, in
//     header-only mode only.
#pragma once

// A member defined in its class is inline, and compilers instantiate an inline member of an
// explicit instantiation declaration anyway, to inline it: the engines behind it would be
// compiled in every file that calls it, and then thrown away. Not inlinable, the member of a
// library instance is a call, and its body is compiled once, in the library.
#if defined(TOLVEX_COMPILED) && (defined(__GNUC__) || defined(__clang__))
#define TOLVEX_LIBRARY_ENTRY [[gnu::noinline]]
#else
#define TOLVEX_LIBRARY_ENTRY
#endif

// Whether the headers hold the bodies of the dictionaries' entry points and engines (1), or
// their declarations only (0): 0 in compiled mode, except in the library's own source
// (TOLVEX_INSTANTIATE). A file that uses, in compiled mode, a dictionary the library does not
// hold includes <tolvex/definitions.hpp>, which brings the bodies whatever this says.
#if !defined(TOLVEX_COMPILED) || defined(TOLVEX_INSTANTIATE)
#define TOLVEX_HEADER_DEFINITIONS 1
#else
#define TOLVEX_HEADER_DEFINITIONS 0
#endif

// An entry point of a library instance defined outside its class: inline in header-only mode
// (as a member defined in its class is); in compiled mode not inline, so that the explicit
// instantiation declarations of instances.hpp keep g++ and clang++ from instantiating it in a
// user's file (both instantiate an inline member of such an instance, to inline it).
#ifdef TOLVEX_COMPILED
#define TOLVEX_ENTRY_INLINE
#else
#define TOLVEX_ENTRY_INLINE inline
#endif

namespace tolvex::detail {

/// Asks for the cache line at p ahead of its use. A hint only: p need not be dereferenceable.
inline void prefetch([[maybe_unused]] const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#endif
}

}  // namespace tolvex::detail
