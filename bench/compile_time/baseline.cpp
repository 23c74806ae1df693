// The yardstick: a file that includes what a typical small program does, and uses it a little.
#include <iostream>
#include <map>
#include <string>
#include <vector>

int main() {
  std::map<std::string, std::vector<int>> words{{"kitten", {1}}, {"sitting", {2}}};
  for (const auto& [word, values] : words) std::cout << word << ' ' << values.size() << '\n';
}
