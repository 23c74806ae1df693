// The README's quick start, as a user compiles it.
#include <tolvex/tolvex.hpp>

#include <iostream>

int main() {
  tolvex::dictionary<int> words{{"kitten", 1}, {"sitting", 2}, {"mitten", 3}};
  for (const auto& h : words.search("kiten", 2))  // nearest first: kitten 1 1, mitten 3 2
    std::cout << h.key << ' ' << h.value << ' ' << h.distance << '\n';
  std::cout << tolvex::edit_distance("kitten", "sitting") << '\n';  // 3
}
