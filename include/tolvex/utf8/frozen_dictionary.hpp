// utf8::frozen_dictionary: tolvex::frozen_dictionary for UTF-8 keys, with every distance in code
// points.
//
//   tolvex::utf8::frozen_dictionary<int> d(std::vector<std::pair<std::string, int>>{
//       {"über", 1}, {"Straße", 2}, {"café", 3}});
//   d.search("uber", 1);                 // {{"über", 1, 1}}: one code point apart
//   d.save("words.tfd");
//   auto e = tolvex::utf8::frozen_dictionary<int>::open("words.tfd");
//
// The frozen dictionary's structure and search (frozen/), read by code point: the forward trie
// holds the keys' bytes, the reversed trie the keys with their code points in reverse order
// (each code point's bytes in order), and the walks advance their rows when an edge completes a
// code point. The surface is utf8::dictionary's where the two meet: find, contains, size,
// iteration in code-point order, search with every option (ignore_case by the Unicode simple
// case folding, utf8::fold_case), nearest, with the same hits, distances and order; plus save,
// open, load and verify. There is no retrieve_l (Index::retrieve_l counts bytes).
//
// Every key and pattern is checked: invalid UTF-8 is std::invalid_argument with the byte offset
// of the first ill-formed sequence, as in utf8::dictionary. A saved file records that its keys
// are code points: opening it as a byte tolvex::frozen_dictionary, or a byte dictionary's file
// as this one, is refused with a format_error that says which to use.
#pragma once

#include "../frozen/frozen_dictionary.hpp"

namespace tolvex::utf8 {

/// An immutable dictionary from UTF-8 keys to values of type V, with ranked approximate search
/// in code points; see the top of this header.
template <class V>
using frozen_dictionary = tolvex::frozen_dictionary<V, tolvex::detail::frozen::code_point_keys>;

}  // namespace tolvex::utf8
