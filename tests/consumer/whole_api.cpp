// A consumer that calls every public name of Tolvex, so that every public template is
// instantiated: over byte strings (the fast paths), over bytes that are not
// byte_string_traits (the generic paths with char), and over a wider character type.
// .ci/run compiles it with the warning flags a strict consumer uses; it is never run.
#include <tolvex/tolvex.hpp>

#include <cstddef>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Bytes compared case-insensitively: not byte_string_traits, so the generic branches apply.
struct folded_bytes : tolvex::byte_string_traits {
  // Maps only ASCII A to Z onto a to z before subtracting, so 'K' against 'k' gives 0 and the sign
  // of the result orders the pair.
  static int char_compare(char a, char b) noexcept {
    // The `c - 0` gives the second branch type int, like `c - 'A' + 'a'` in the first, so the
    // lambda always returns an int.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c - 0; };
    return lower(a) - lower(b);
  }
};

// UTF-32 code points.
struct code_points {
  using char_type = char32_t;
  using string_type = std::u32string;
  static string_type of_list(std::span<const char_type> chars) {
    return string_type(chars.begin(), chars.end());
  }
  // Checks the position against length first and throws std::out_of_range for a negative or
  // past-the-end position, for example 6 on "kitten", instead of indexing the u32string.
  static char_type get(const string_type& s, std::ptrdiff_t pos) {
    if (pos < 0 || pos >= length(s)) throw std::out_of_range("code_points::get");
    return s[static_cast<std::size_t>(pos)];
  }
  // Gives the size as a signed std::ptrdiff_t, the type get takes for positions, so callers
  // compare the two without sign conversions.
  static std::ptrdiff_t length(const string_type& s) {
    return static_cast<std::ptrdiff_t>(s.size());
  }
  // Exact code point order with results of only -1, 0 or 1, and no case folding, unlike
  // folded_bytes.
  static int char_compare(char_type a, char_type b) { return a < b ? -1 : a > b ? 1 : 0; }
};

// Starts from the empty index, adds key and other with one value, then removes other, so only key
// remains. It sums a count from each Index operation so that every one is instantiated and its
// result used.
template <class L, class V>
std::size_t use_index(const typename L::string_type& key, const typename L::string_type& other,
                      V value) {
  using Index = typename L::Index;
  using index = typename L::template index<V>;
  const index empty = Index::template empty<V>;
  index idx = Index::add(empty, key, value);
  idx = Index::add(idx, other, value);
  idx = Index::remove(idx, other);
  std::size_t n = Index::is_empty(idx) ? 0 : 1;
  // key is stored at distance 0, so retrieve at limit 2 returns its value and adds 1.
  for (const V& v : Index::retrieve(2, idx, key)) n += v == value ? 1u : 0u;
  // other is gone; only key can answer, and for kitten against sitting (distance 3) nothing lies
  // within 1, so this adds 0.
  n += Index::retrieve_l(1, idx, other).size();
  const auto pairs = Index::to_list(idx);
  // Rebuilds the index from its own pairs and lists it again; with one entry this adds 1.
  n += Index::to_list(Index::of_list(pairs)).size();
  // fold and iter each visit the single remaining entry once, so each adds 1.
  n += Index::fold([](std::size_t acc, const auto&, const V&) { return acc + 1; }, std::size_t{0},
                   idx);
  Index::iter([&n](const auto&, const V&) { ++n; }, idx);
  for (const auto& kv : Index::to_seq(idx)) n += kv.first == key ? 1u : 0u;
  n += tolvex::list_of_seq(Index::to_seq(idx)).size();
  return n;
}

// For one traits bundle, runs the generic builder: edit distance, automata built from a string and
// from a list at limits 0 to 4, the dump, and the index with int and string values.
template <class T, class Print>
std::size_t use_all(const typename T::string_type& a, const typename T::string_type& b,
                    Print print) {
  using L = tolvex::Make<T>;
  // For kitten and sitting this is 3, so the matches below succeed only at limits 3 and 4.
  std::size_t n = static_cast<std::size_t>(L::edit_distance(a, b));
  for (int limit = 0; limit <= 4; ++limit) {
    const typename L::automaton automaton = L::of_string(limit, a);
    n += L::match_with(automaton, b) ? 1u : 0u;
    std::vector<typename L::char_type> chars;
    // Copies b one character at a time through T::get, because of_list takes a list of char_type.
    // The automaton is then built from b and matched against a, the reverse of the check above.
    for (std::ptrdiff_t i = 0; i < T::length(b); ++i) chars.push_back(T::get(b, i));
    n += L::match_with(L::of_list(limit, chars), a) ? 1u : 0u;
  }
  std::ostringstream out;
  // The printer decides how each character is written; only the length of the dump is kept.
  L::debug_print(print, out, L::of_string(2, a));
  n += out.str().size();
  n += use_index<L, int>(a, b, 7);
  n += use_index<L, std::string>(a, b, "value");
  return n;
}

// Dict is a template template parameter, so the same calls run on both the byte dictionary and the
// utf8 dictionary. set and erase return new dictionaries, which is why each result is assigned
// back to d.
template <template <class> class Dict, class V>
std::size_t use_dictionary(const V& value) {
  Dict<V> d{{"kitten", value}, {"sitting", value}};
  d = d.set("mitten", value);
  // After these updates the keys are kitten, mitten and smitten, so size() below is 3.
  d = d.set(std::string_view("smitten"), value).erase("sitting");
  std::size_t n = d.size() + (d.empty() ? 1u : 0u) + (d.contains("kitten") ? 1u : 0u);
  if (const V* v = d.find(std::string("mitten"))) n += *v == value ? 1u : 0u;
  tolvex::search_options o;
  o.max_distance = 2;
  o.max_results = 5;
  o.transpositions = true;
  o.prefix = true;
  o.ignore_case = true;
  for (const auto& hit : d.search("Kittne", o))
    n += hit.key.size() + static_cast<std::size_t>(hit.distance);
  n += d.search("kiten", 1).size();
  for (const auto& hit : d.nearest("sitten", 2)) n += hit.value == value ? 1u : 0u;
  for (const auto& [key, v] : d) n += key.size() + (v == value ? 1u : 0u);
  // Builds a second dictionary from d's index and checks, through size, that it holds the same
  // keys.
  const Dict<V> again(d.index());
  n += again.size();
  return n;
}

// The frozen dictionary: built from a dictionary, queried, saved and opened again.
template <class V>
std::size_t use_frozen(const V& value, const std::string& path) {
  const tolvex::dictionary<V> d{{"kitten", value}, {"sitting", value}};
  const tolvex::frozen_dictionary<V> f(d);
  std::size_t n = f.size() + (f.empty() ? 1u : 0u) + (f.contains("kitten") ? 1u : 0u);
  if (f.find("kitten")) ++n;
  tolvex::search_options o;
  o.transpositions = true;
  o.max_results = 3;
  for (const auto& hit : f.search("kiten", o)) n += static_cast<std::size_t>(hit.distance);
  n += f.search("kiten", 1).size() + f.nearest("sittin", 1).size() +
       f.retrieve_l(1, "kitten").size();
  for (const auto& [key, v] : f) n += key.size();
  // Writes a file at `path`, relative to the working directory; open and load then each read that
  // file back as a new frozen dictionary.
  f.save(path);
  n += tolvex::frozen_dictionary<V>::open(path).size();
  n += tolvex::frozen_dictionary<V>::load(path).size();
  return n;
}

// The frozen dictionary over code points: built from a utf8 dictionary, queried, saved and
// opened again.
template <class V>
std::size_t use_utf8_frozen(const V& value, const std::string& path) {
  const tolvex::utf8::dictionary<V> d{{"\u00fcber", value}, {"Stra\u00dfe", value}};
  const tolvex::utf8::frozen_dictionary<V> f(d);
  std::size_t n = f.size() + (f.empty() ? 1u : 0u) + (f.contains("\u00fcber") ? 1u : 0u);
  if (f.find("Stra\u00dfe")) ++n;
  tolvex::search_options o;
  o.ignore_case = true;
  o.max_distance = 1;
  for (const auto& hit : f.search("UBER", o)) n += static_cast<std::size_t>(hit.distance);
  n += f.search("Strase", 1).size() + f.nearest("uber", 1).size();
  for (const auto& [key, v] : f) n += key.size();
  f.save(path);
  n += tolvex::utf8::frozen_dictionary<V>::open(path).size();
  n += tolvex::utf8::frozen_dictionary<V>::load(path).size();
  return n;
}

// The automaton's read interface: walks every state.
template <class A>
std::size_t read_automaton(const A& a) {
  // Tries every state number below state_count and skips the numbers that has_state rejects.
  std::size_t n = 0;
  for (int s = 0; s < a.state_count(); ++s) {
    if (!a.has_state(s)) continue;
    // Adds 1 to final_distance so that a final state at distance 0 still adds to the count.
    n += a.is_final(s) ? static_cast<std::size_t>(a.final_distance(s) + 1) : 0u;
    for (const auto& [c, t] : a.transitions(s))
      n += static_cast<std::size_t>(t) + (c == 'k' ? 1u : 0u);
    n += a.otherwise(s) >= 0 ? 1u : 0u;
    // step returns A::no_way when the state has no move on 'k'.
    n += a.step(s, 'k') == A::no_way ? 0u : 1u;
  }
  return n;
}

}  // namespace

// Adds every result into n and prints it, so no call's result goes unused.
int main() {
  static_assert(tolvex::version >= tolvex::version_type{0, 1, 0});
  static_assert(TOLVEX_VERSION >= 100);
  std::size_t n = tolvex::version_string.size();

  // The byte-string instance at the top level.
  n += static_cast<std::size_t>(tolvex::edit_distance("kitten", "sitting"));
  const tolvex::automaton a = tolvex::of_string(2, "kitten");
  const std::string pattern = "mitten";
  // sittin is two substitutions from kitten (k to s, e to i), which is within limit 2, so this
  // adds 1.
  n += tolvex::match_with(a, "sittin") ? 1u : 0u;
  n += tolvex::match_with(tolvex::of_list(1, std::span<const char>(pattern)), "kitten") ? 1u : 0u;
  tolvex::debug_print(std::cout, a);
  tolvex::index<int> words = tolvex::Index::of_list(
      std::vector<std::pair<std::string, int>>{{"kitten", 1}, {"sitting", 2}, {"mitten", 3}});
  // At limit 1, kitten finds itself (value 1) and mitten (value 3), so this adds 4.
  for (int v : tolvex::Index::retrieve(1, words, "kitten")) n += static_cast<std::size_t>(v);
  n += read_automaton(a);

  // The string_view overloads and the construction caps.
  const std::string_view view = "sitting";
  n += static_cast<std::size_t>(tolvex::edit_distance(view, "kitten"));
  n += tolvex::match_with(tolvex::of_string(1, view), view) ? 1u : 0u;
  tolvex::build_limits caps;
  // The construction caps: 65536 states and 16 MiB.
  caps.max_states = 1u << 16;
  caps.max_bytes = 1u << 24;
  n += tolvex::match_with(tolvex::of_string(2, pattern, caps), "kitten") ? 1u : 0u;
  n += tolvex::match_with(tolvex::of_list(2, std::span<const char>(pattern), caps), view) ? 1u : 0u;

  // The dictionary, with values of two kinds.
  n += use_dictionary<tolvex::dictionary>(7);
  n += use_dictionary<tolvex::dictionary>(std::string("value"));
  // Each call writes its own file name, so the four save and reopen runs do not overwrite one
  // another.
  n += use_frozen(7, "whole_api.int.tvx");
  n += use_frozen(std::string("value"), "whole_api.string.tvx");
  n += use_utf8_frozen(7, "whole_api.utf8.int.tvx");
  n += use_utf8_frozen(std::string("value"), "whole_api.utf8.string.tvx");

  // Text in code points.
  n += static_cast<std::size_t>(tolvex::utf8::edit_distance("caf\u00e9", "cafe"));
  n += tolvex::utf8::match_with(tolvex::utf8::of_string(1, "\u00fcber"), "uber") ? 1u : 0u;
  // Case folding applies to Greek as well: capital sigma maps to small sigma.
  n += tolvex::utf8::fold_case(U'\u03a3') == U'\u03c3' ? 1u : 0u;
  n += use_dictionary<tolvex::utf8::dictionary>(7);
  n += use_dictionary<tolvex::utf8::dictionary>(std::string("value"));

  // The generic builder, over three character types.
  const auto print_byte = [](std::ostream& out, char c) { out.put(c); };
  n += use_all<tolvex::byte_string_traits>("kitten", "sitting", print_byte);
  // With case-blind comparison, Kitten and sITTING are still three edits apart, like kitten and
  // sitting.
  n += use_all<folded_bytes>("Kitten", "sITTING", print_byte);
  // Writes each code point as a number, since a char32_t cannot be put on the stream as a byte.
  n += use_all<code_points>(U"kitten", U"sitting", [](std::ostream& out, char32_t c) {
    out << static_cast<unsigned long>(c);
  });

  // The error types.
  try {
    // Throws and catches not_found so that its what() is used.
    throw tolvex::not_found("absent");
  } catch (const tolvex::not_found& e) {
    n += std::string(e.what()).size();
  }
  // Builds an assertion_failure from a file, a line and a column, and reads each one back through
  // its accessors.
  const tolvex::assertion_failure failure("whole_api.cpp", 1, 2);
  n += failure.file().size() + static_cast<std::size_t>(failure.line() + failure.column());
  std::cout << n << '\n';
}
