// The compiled half of Tolvex, the tolvex::compiled library: the byte instance's heavy templates
// instantiated once here, so that a file using them compiles their declarations only. The
// library defines TOLVEX_COMPILED for itself and for every target that links it; the headers
// then declare these instead of instantiating them (explicit instantiation declarations in
// automata/construction.hpp, a declaration in edit_distance_impl.hpp).
#include <tolvex/tolvex.hpp>

namespace tolvex::detail {

template automaton<char> build_automaton<byte_string_traits>(int, const std::string&,
                                                             const build_limits&);

std::ptrdiff_t compiled_byte_edit_distance(const char* a, std::ptrdiff_t m, const char* b,
                                           std::ptrdiff_t n) {
  return byte_edit_distance(a, m, b, n);
}

}  // namespace tolvex::detail
