// The bodies of the dictionaries' entry points and engines, for a file that uses in compiled
// mode (TOLVEX_COMPILED, tolvex::compiled) a dictionary the library does not hold, such as one
// of another value type (the byte, UTF-8 and frozen dictionaries alike). Everything else (Make
// over another bundle, the index, the automata) keeps its bodies in the headers in both modes.
// In header-only mode the headers include these bodies themselves, and this header adds
// nothing.
//
//   #include <tolvex/tolvex.hpp>
//   #include <tolvex/definitions.hpp>   // tolvex::dictionary<double> in compiled mode
#pragma once

#include "dictionary_impl.hpp"                // IWYU pragma: export
#include "frozen/frozen_dictionary_impl.hpp"  // IWYU pragma: export
#include "tolvex.hpp"                         // IWYU pragma: export
#include "utf8/dictionary_impl.hpp"           // IWYU pragma: export
