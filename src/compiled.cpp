// The compiled half of Tolvex, the tolvex::compiled library: the heavy templates of the common
// instances instantiated once here, so that a file using them compiles their declarations only.
// The library defines TOLVEX_COMPILED for itself and for every target that links it; the
// headers then declare these instances instead of instantiating them. The list is in
// instances.hpp (each line a declaration there, a definition here); the byte construction and
// the byte edit distance are declared beside their templates (automata/construction.hpp,
// edit_distance_impl.hpp). With TOLVEX_INSTANTIATE the headers include the bodies (the
// *_impl.hpp headers) as in header-only mode.
#define TOLVEX_INSTANTIATE
#include <tolvex/tolvex.hpp>

namespace tolvex::detail {

template automaton<char> build_automaton<byte_string_traits>(int, const std::string&,
                                                             const build_limits&);

std::ptrdiff_t compiled_byte_edit_distance(const char* a, std::ptrdiff_t m, const char* b,
                                           std::ptrdiff_t n) {
  return byte_edit_distance(a, m, b, n);
}

}  // namespace tolvex::detail
