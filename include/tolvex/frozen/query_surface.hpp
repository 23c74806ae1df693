// The query surface a frozen dictionary shares with the mutable dictionary: what a ranked search
// looks for (search_options) and what it answers (basic_hit), both defined with the mutable
// dictionary, so that the two answer with the same types.
#pragma once

#include "../dictionary.hpp"
