// The instances the tolvex::compiled library holds, listed once.
//
// In compiled mode (TOLVEX_COMPILED, defined for every target that links tolvex::compiled) each
// line below is an explicit instantiation declaration: a file that uses one of these instances
// compiles calls to it, not its body, and the linker takes the body from the library. The
// library's one source file (src/compiled.cpp) includes this header with TOLVEX_INSTANTIATE
// defined, which turns the same lines into the explicit instantiation definitions; so every
// instance a user's file is told to find in the library is one the library defines.
//
// What is listed: the automaton constructions of the byte and code-point instances; the
// dictionaries (byte, UTF-8, frozen over bytes and over code points) for int, std::size_t and
// std::string values; the index's bulk build from a vector of (std::string, int) pairs and its
// retrieval, for int values. Other value types and string bundles are instantiated where they are
// used, as in header-only mode; a dictionary's search bodies are not in the headers in compiled
// mode (they are in the *_impl.hpp headers), so a file using a dictionary not listed here
// includes <tolvex/definitions.hpp>.
//
// Included at the end of tolvex.hpp; not meant to be included on its own.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "automata/build_limits.hpp"
#include "automata/construction.hpp"
#include "dictionary.hpp"
#include "frozen/frozen_dictionary.hpp"
#include "index/index.hpp"
#include "traits.hpp"
#include "utf8.hpp"

#if defined(TOLVEX_INSTANTIATE)
#define TOLVEX_INSTANCE template
#elif defined(TOLVEX_COMPILED)
#define TOLVEX_INSTANCE extern template
#endif

#ifdef TOLVEX_INSTANCE

namespace tolvex {

// The byte construction is declared in automata/construction.hpp and defined by the library.
TOLVEX_INSTANCE detail::automaton<char32_t> detail::build_automaton<utf8::code_point_traits>(
    int, const std::u32string&, const build_limits&);

TOLVEX_INSTANCE class basic_dictionary<int, byte_string_traits>;
TOLVEX_INSTANCE class basic_dictionary<std::size_t, byte_string_traits>;
TOLVEX_INSTANCE class basic_dictionary<std::string, byte_string_traits>;
TOLVEX_INSTANCE class utf8::dictionary<int>;
TOLVEX_INSTANCE class utf8::dictionary<std::size_t>;
TOLVEX_INSTANCE class utf8::dictionary<std::string>;
TOLVEX_INSTANCE class frozen_dictionary<int>;
TOLVEX_INSTANCE class frozen_dictionary<std::size_t>;
TOLVEX_INSTANCE class frozen_dictionary<std::string>;
TOLVEX_INSTANCE class frozen_dictionary<int, detail::frozen::code_point_keys>;
TOLVEX_INSTANCE class frozen_dictionary<std::size_t, detail::frozen::code_point_keys>;
TOLVEX_INSTANCE class frozen_dictionary<std::string, detail::frozen::code_point_keys>;

TOLVEX_INSTANCE detail::trie<byte_string_traits, int>
detail::index_component<byte_string_traits>::of_list<std::vector<std::pair<std::string, int>>>(
    const std::vector<std::pair<std::string, int>>&);
TOLVEX_INSTANCE seq<int> detail::index_component<byte_string_traits>::retrieve<int>(
    int, const detail::trie<byte_string_traits, int>&, const std::string&);
TOLVEX_INSTANCE std::vector<int> detail::index_component<byte_string_traits>::retrieve_l<int>(
    int, const detail::trie<byte_string_traits, int>&, const std::string&);

}  // namespace tolvex

#undef TOLVEX_INSTANCE
#endif
