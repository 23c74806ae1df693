// The bodies of every template the compiled library instantiates, for a file that uses in
// compiled mode (TOLVEX_COMPILED, tolvex::compiled) an instance the library does not hold: a
// dictionary of another value type, Make over another bundle, an index bulk-built from another
// container. In header-only mode the headers include these bodies themselves, and this header
// adds nothing.
//
//   #include <tolvex/tolvex.hpp>
//   #include <tolvex/definitions.hpp>   // tolvex::dictionary<double> in compiled mode
#pragma once

#include "dictionary_impl.hpp"                // IWYU pragma: export
#include "frozen/frozen_dictionary_impl.hpp"  // IWYU pragma: export
#include "tolvex.hpp"                         // IWYU pragma: export
#include "utf8/dictionary_impl.hpp"           // IWYU pragma: export
