// Compiled mode with instances the library does not hold: dictionaries of double values. The
// umbrella declares their searches only; <tolvex/definitions.hpp> brings the bodies, so the file
// compiles them itself and links against tolvex::compiled for the rest. Run by CTest, which
// checks what it prints.
#include <tolvex/definitions.hpp>
#include <tolvex/tolvex.hpp>

#include <iostream>

int main() {
  const tolvex::dictionary<double> words{{"kitten", 0.5}, {"sitting", 2.5}, {"mitten", 1.5}};
  for (const auto& h : words.search("kiten", 2)) std::cout << h.key << ' ' << h.value << '\n';
  std::cout << words.nearest("sittin", 1).front().key << '\n';

  const tolvex::utf8::dictionary<double> accents{{"über", 1.0}, {"uber", 2.0}};
  tolvex::search_options blind;
  blind.max_distance = 0;
  blind.ignore_case = true;
  std::cout << accents.search("Uber", blind).size() << '\n';

  const tolvex::frozen_dictionary<double> frozen(words);
  std::cout << frozen.search("mitten", 1).size() << '\n';
  const tolvex::utf8::frozen_dictionary<double> frozen_accents(accents);
  std::cout << frozen_accents.search("ubér", 1).size() << '\n';
}
