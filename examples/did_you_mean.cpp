// did_you_mean: suggests dictionary words close to the words it is given.
//
//   did_you_mean [OPTIONS] [WORD...]
//
// Loads a word list (one word per line) into a tolvex::utf8::dictionary, then, for each WORD on
// the command line or else each line of standard input, prints the best suggestions, nearest
// first, each with its edit distance, on one line of standard output:
//
//   kitten: kitten (0), bitten (1), kittens (1), mitten (1), ...
//   uber: Uber (1), über (1), ...
//
// Distances count code points of UTF-8 text ("uber" is 1 from "über"), and --ignore-case folds
// Unicode case; words of the list that are not valid UTF-8 are skipped with a warning. --bytes
// loads a tolvex::dictionary instead, whose distances count bytes and which takes any bytes.
//
// When no word lies within the limit it still answers, with the nearest words at any distance.
// Diagnostics and timings go to standard error, so standard output holds suggestions only.
//
// The dictionary is FILE if given, else /usr/share/dict/words when present, else the small
// list shipped in examples/data/words.txt (found through TOLVEX_EXAMPLE_WORDS when the build
// defines it, else next to this source file).
#include <tolvex/tolvex.hpp>
#include <tolvex/utf8.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char* usage =
    "usage: did_you_mean [OPTIONS] [WORD...]\n"
    "\n"
    "Prints the dictionary words nearest to each WORD, best first, with their edit distances\n"
    "(insertions, deletions and substitutions of a character cost 1; characters are the code\n"
    "points of UTF-8 text). Without WORDs, reads one word per line from standard input.\n"
    "Suggestions go to standard output, timings to standard error.\n"
    "\n"
    "  -l, --limit K      suggest words within K edits (default 2); when none is, suggest the\n"
    "                     nearest words at any distance\n"
    "  -m, --max N        at most N suggestions per word (default 10)\n"
    "  -s, --swaps        swapping two neighbouring letters costs 1, not 2\n"
    "  -i, --ignore-case  compare letters without case (Unicode simple case folding; with\n"
    "                     --bytes, ASCII letters only)\n"
    "  -p, --prefix       complete words: a word matches when one of its prefixes does\n"
    "  -d, --dict FILE    the word list, one word per line (default /usr/share/dict/words if\n"
    "                     present, else the list shipped with the example)\n"
    "  -b, --bytes        count bytes, not code points, and accept any bytes\n"
    "  -h, --help         this text\n"
    "\n"
    "Options taking a value accept --limit=3, --limit 3, -l3 and -l 3; short flags combine\n"
    "(-si).\n";

std::filesystem::path shipped_words() {
#ifdef TOLVEX_EXAMPLE_WORDS
  return TOLVEX_EXAMPLE_WORDS;
#else
  return std::filesystem::path(__FILE__).parent_path() / "data" / "words.txt";
#endif
}

std::filesystem::path default_dictionary() {
  const std::filesystem::path system = "/usr/share/dict/words";
  std::error_code ec;
  if (std::filesystem::is_regular_file(system, ec)) return system;
  return shipped_words();
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  return s.substr(b);
}

int fail(const std::string& message) {
  std::cerr << "did_you_mean: " << message << "\n";
  return 2;
}

// A whole number from 0 to `most`, or nothing.
std::optional<long long> number(const std::string& text, long long least, long long most) {
  std::size_t used = 0;
  long long v = -1;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != text.size() || v < least || v > most) return std::nullopt;
  return v;
}

struct settings {
  tolvex::search_options search;
  bool bytes = false;
  std::filesystem::path dict;
  std::vector<std::string> words;
};

// Parses the command line into `s`; answers an exit code when the program should stop (0 after
// --help), nothing to go on.
std::optional<int> parse(int argc, char** argv, settings& s) {
  s.search.max_distance = 2;
  s.search.max_results = 10;
  // Sets the option that takes a value; false when the value is bad.
  auto take = [&s](char name, const std::string& value) -> std::optional<int> {
    if (name == 'l') {
      const auto k = number(value, 0, 1 << 20);
      if (!k) return fail("--limit wants a whole number from 0 up, not '" + value + "'");
      s.search.max_distance = static_cast<int>(*k);
    } else if (name == 'm') {
      const auto n = number(value, 1, 1LL << 40);
      if (!n) return fail("--max wants a whole number from 1 up, not '" + value + "'");
      s.search.max_results = static_cast<std::size_t>(*n);
    } else {
      s.dict = value;
    }
    return std::nullopt;
  };
  auto flag = [&s](char name) {
    if (name == 'b') s.bytes = true;
    if (name == 's') s.search.transpositions = true;
    if (name == 'i') s.search.ignore_case = true;
    if (name == 'p') s.search.prefix = true;
  };
  struct long_option {
    std::string_view name;
    char short_name;
    bool has_value;
  };
  static constexpr long_option longs[] = {{"limit", 'l', true},        {"max", 'm', true},
                                          {"dict", 'd', true},         {"swaps", 's', false},
                                          {"ignore-case", 'i', false}, {"prefix", 'p', false},
                                          {"bytes", 'b', false},       {"help", 'h', false}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      for (++i; i < argc; ++i) s.words.emplace_back(argv[i]);
      break;
    }
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      const std::string_view body = arg.substr(2);
      const std::size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      const long_option* o = nullptr;
      for (const auto& l : longs) {
        if (l.name == name) o = &l;
      }
      if (o == nullptr) return fail("unknown option '" + std::string(arg) + "' (see --help)");
      if (o->short_name == 'h') {
        std::cout << usage;
        return 0;
      }
      if (!o->has_value) {
        if (eq != std::string_view::npos) return fail("--" + std::string(name) + " takes no value");
        flag(o->short_name);
        continue;
      }
      std::string value;
      if (eq != std::string_view::npos) {
        value = std::string(body.substr(eq + 1));
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return fail("--" + std::string(name) + " needs a value (see --help)");
      }
      if (auto stop = take(o->short_name, value)) return stop;
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      for (std::size_t c = 1; c < arg.size(); ++c) {
        const char name = arg[c];
        if (name == 'h') {
          std::cout << usage;
          return 0;
        }
        if (name == 's' || name == 'i' || name == 'p' || name == 'b') {
          flag(name);
          continue;
        }
        if (name != 'l' && name != 'm' && name != 'd') {
          return fail("unknown option '-" + std::string(1, name) + "' (see --help)");
        }
        std::string value;
        if (c + 1 < arg.size()) {
          value = std::string(arg.substr(c + 1));
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return fail("-" + std::string(1, name) + " needs a value (see --help)");
        }
        if (auto stop = take(name, value)) return stop;
        break;
      }
      continue;
    }
    s.words.emplace_back(arg);
  }
  return std::nullopt;
}

// Dict: tolvex::dictionary<int> or tolvex::utf8::dictionary<int>.
template <class Dict>
void suggest(const Dict& dict, const tolvex::search_options& o, std::size_t longest,
             const std::string& word) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<tolvex::hit<int>> found = dict.search(word, o);
  bool nearest = false;
  if (found.empty() && !dict.empty()) {
    // Nothing within the limit: the nearest words at any distance. No distance exceeds the
    // longer of the two words (in bytes, at least their length in code points), so a search at
    // that limit, cut to the best, finds them.
    nearest = true;
    if (!o.transpositions && !o.prefix && !o.ignore_case) {
      found = dict.nearest(word, o.max_results);
    } else {
      tolvex::search_options any = o;
      any.max_distance = static_cast<int>(std::max(longest, word.size()));
      found = dict.search(word, any);
    }
  }
  const double ms = ms_since(t0);
  std::cout << word << ":";
  const char* sep = " ";
  for (const auto& h : found) {
    std::cout << sep << h.key << " (" << h.distance << ")";
    sep = ", ";
  }
  std::cout << "\n";
  std::cerr << word << ": " << found.size() << (found.size() == 1 ? " suggestion" : " suggestions")
            << (nearest ? ", nearest at any distance (none within " : " within ") << o.max_distance
            << (nearest ? ")" : "") << " in " << std::fixed << std::setprecision(3) << ms
            << " ms\n";
}

template <class Dict>
int run(const Dict& dict, const settings& s, std::size_t longest,
        std::chrono::steady_clock::time_point t0) {
  std::cerr << "loaded " << dict.size() << " words from " << s.dict.string() << " in " << std::fixed
            << std::setprecision(1) << ms_since(t0) << " ms\n";
  try {
    if (!s.words.empty()) {
      for (const std::string& w : s.words) suggest(dict, s.search, longest, w);
    } else {
      for (std::string line; std::getline(std::cin, line);) {
        const std::string w = trimmed(std::move(line));
        if (!w.empty()) suggest(dict, s.search, longest, w);
      }
    }
  } catch (const std::exception& e) {
    return fail(std::string("lookup failed: ") + e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  settings s;
  if (auto stop = parse(argc, argv, s)) return *stop;
  if (s.dict.empty()) s.dict = default_dictionary();

  const auto t0 = std::chrono::steady_clock::now();
  std::ifstream in(s.dict);
  if (!in) return fail("cannot open the dictionary '" + s.dict.string() + "'");
  std::vector<std::pair<std::string, int>> pairs;
  std::size_t longest = 0;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    std::string w = trimmed(std::move(line));
    ++line_number;
    if (w.empty()) continue;
    longest = std::max(longest, w.size());
    pairs.emplace_back(std::move(w), line_number);
  }
  if (in.bad()) return fail("error reading the dictionary '" + s.dict.string() + "'");
  if (s.bytes) return run(tolvex::dictionary<int>(pairs), s, longest, t0);
  // Code points: the list's lines must be UTF-8; others are skipped, with a count.
  const std::size_t skipped = std::erase_if(
      pairs, [](const std::pair<std::string, int>& p) { return !tolvex::utf8::is_valid(p.first); });
  if (skipped != 0) {
    std::cerr << "did_you_mean: skipped " << skipped
              << " lines of the dictionary that are not UTF-8 (--bytes takes them)\n";
  }
  return run(tolvex::utf8::dictionary<int>(pairs), s, longest, t0);
}
