// Minimal consumer of an installed (or add_subdirectory'd) Tolvex. The build that compiles it
// defines TOLVEX_EXPECTED_VERSION as the version the package reports (the CMake package's, or
// pkg-config's), which must be the version of the headers it finds.
#include <tolvex/tolvex.hpp>

#include <cstdio>
#include <string_view>

#ifndef TOLVEX_EXPECTED_VERSION
#error "define TOLVEX_EXPECTED_VERSION as the version the package reports, as a string"
#endif

int main() {
  const auto d = tolvex::edit_distance("kitten", "sitting");
  if (d != 3) {
    std::fprintf(stderr, "edit_distance(\"kitten\", \"sitting\") returned %d, expected 3\n",
                 static_cast<int>(d));
    return 1;
  }
  constexpr std::string_view expected = TOLVEX_EXPECTED_VERSION;
  if (tolvex::version_string != expected) {
    std::fprintf(stderr, "the headers are version %.*s, the package says %.*s\n",
                 static_cast<int>(tolvex::version_string.size()), tolvex::version_string.data(),
                 static_cast<int>(expected.size()), expected.data());
    return 1;
  }
  std::printf("tolvex consumer: ok (version %.*s)\n", static_cast<int>(expected.size()),
              expected.data());
  return 0;
}
