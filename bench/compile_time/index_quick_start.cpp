// The README's earlier quick start, on the index API (Index::of_list, Index::retrieve), kept
// to compare: bench/compile_time.sh --quick-start index_quick_start.cpp.
#include <tolvex/tolvex.hpp>

#include <iostream>

int main() {
  using tolvex::Index;
  auto words = Index::of_list(
      std::vector<std::pair<std::string, int>>{{"kitten", 1}, {"sitting", 2}, {"mitten", 3}});
  for (int v : Index::retrieve(1, words, "kitten")) std::cout << v << '\n';           // 3, then 1
  std::cout << tolvex::edit_distance("kitten", "sitting") << '\n';                    // 3
  std::cout << tolvex::match_with(tolvex::of_string(2, "kitten"), "sittin") << '\n';  // 1
}
