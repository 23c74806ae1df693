// The version of Tolvex, for the preprocessor and for C++.
//
//   #if TOLVEX_VERSION >= 100        // 0.1.0 or later
//   static_assert(tolvex::version >= tolvex::version_type{0, 1, 0});
//   std::cout << tolvex::version_string;   // "0.1.0"
//
// This file is the one place the version is written: CMake reads the three numbers below for
// project(VERSION), the CMake package's version file and the pkg-config file. Keep each
// `#define TOLVEX_VERSION_<PART> <number>` on a line of its own.
#pragma once

#include <compare>
#include <string_view>

#define TOLVEX_VERSION_MAJOR 0
#define TOLVEX_VERSION_MINOR 1
#define TOLVEX_VERSION_PATCH 0

/// The version as one integer for `#if`: major * 10000 + minor * 100 + patch (0.1.0 is 100).
#define TOLVEX_VERSION \
  (TOLVEX_VERSION_MAJOR * 10000 + TOLVEX_VERSION_MINOR * 100 + TOLVEX_VERSION_PATCH)

#define TOLVEX_DETAIL_VERSION_TEXT_(a, b, c) #a "." #b "." #c
#define TOLVEX_DETAIL_VERSION_TEXT(a, b, c) TOLVEX_DETAIL_VERSION_TEXT_(a, b, c)

namespace tolvex {

/// A version number major.minor.patch, ordered as the three numbers in that order.
struct version_type {
  int major;
  int minor;
  int patch;
  friend constexpr auto operator<=>(const version_type&, const version_type&) = default;
};

/// The version of the headers in use.
inline constexpr version_type version{TOLVEX_VERSION_MAJOR, TOLVEX_VERSION_MINOR,
                                      TOLVEX_VERSION_PATCH};

/// The version as text, "major.minor.patch".
inline constexpr std::string_view version_string =
    TOLVEX_DETAIL_VERSION_TEXT(TOLVEX_VERSION_MAJOR, TOLVEX_VERSION_MINOR, TOLVEX_VERSION_PATCH);

}  // namespace tolvex
