// What including the umbrella header costs by itself: compile_time.sh --quick-start
// include_only.cpp.
#include <tolvex/tolvex.hpp>

int main() {}
