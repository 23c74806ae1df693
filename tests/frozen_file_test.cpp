// Saved frozen dictionaries: round trips through save, open and load for the value kinds, and
// damaged files, each of which must give format_error at open or at the first query that meets
// the damage, never a crash, a hang or a read outside the file (the asan preset checks the
// last). The damage is made by editing a saved file through its header layout.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tolvex/frozen/frozen_dictionary.hpp"
#include "tolvex/utf8/frozen_dictionary.hpp"

namespace {

namespace fz = tolvex::detail::frozen;
using tolvex::format_error;
using tolvex::frozen_dictionary;
using bytes = std::vector<unsigned char>;

// Puts the process id in the name so that test processes running at once don't share files. Within
// one process the same name gives the same path, and write_file overwrites it.
std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("tolvex_frozen_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

// Truncates any earlier file, so an image shorter than the last one leaves no stale bytes at the
// end.
void write_file(const std::string& path, const bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Copies the header from the front of the image; the image must hold at least sizeof(file_header)
// bytes.
fz::file_header header_of(const bytes& b) {
  fz::file_header h;
  std::memcpy(&h, b.data(), sizeof h);
  return h;
}

// Writes h back; `reseal` recomputes both checksums, as a crafted file would.
void put_header(bytes& b, fz::file_header h, bool reseal) {
  // The data checksum covers every byte after header_bytes. It is stored in h before
  // header_checksum_of runs, so the header checksum is taken over the new value.
  if (reseal) {
    h.data_checksum = fz::checksum(b.data() + fz::header_bytes, b.size() - fz::header_bytes);
    h.header_checksum = fz::header_checksum_of(h);
  }
  std::memcpy(b.data(), &h, sizeof h);
}

// Re-reads the header from b and writes it back with fresh checksums, for damage made directly in
// the bytes.
void reseal(bytes& b) { put_header(b, header_of(b), true); }

// A plain struct value kind with a float and a char array, compared field by field by the
// defaulted operator==.
struct point {
  int x;
  float y;
  char tag[3];
  friend bool operator==(const point&, const point&) = default;
};

template <class V>
std::vector<std::pair<std::string, V>> entries(frozen_dictionary<V> const& d) {
  std::vector<std::pair<std::string, V>> out;
  // V(v) builds an owned V from what the iterator yields, so the pairs can be compared with those
  // of the in-memory dictionary.
  for (const auto& [k, v] : d) out.emplace_back(k, V(v));
  return out;
}

template <class V>
void round_trip(const std::vector<std::pair<std::string, V>>& pairs, const char* name) {
  // Builds in memory, saves, and reads back both through open (with true) and through load. Each
  // copy must then answer as the original for iteration, search, nearest, contains and size.
  const frozen_dictionary<V> d(pairs);
  const std::string path = temp_path(name);
  d.save(path);
  const auto mapped = frozen_dictionary<V>::open(path, true);
  const auto loaded = frozen_dictionary<V>::load(path);
  std::filesystem::remove(path);  // the mapping outlives the name
  for (const auto* e : {&mapped, &loaded}) {
    EXPECT_EQ(entries(*e), entries(d)) << name;
    EXPECT_EQ(e->search("kiten", 2), d.search("kiten", 2)) << name;
    EXPECT_EQ(e->nearest("sittin", 2), d.nearest("sittin", 2)) << name;
    EXPECT_EQ(e->contains("mitten"), d.contains("mitten")) << name;
    EXPECT_EQ(e->size(), pairs.size()) << name;
  }
}

TEST(FrozenFile, RoundTripsEveryValueKind) {
  // The empty key, a double outside float range, a string value with an embedded NUL and an empty
  // dictionary cover the edges of each value kind.
  round_trip<int>({{"kitten", 1}, {"sitting", 2}, {"mitten", 3}, {"", 4}}, "int");
  round_trip<double>({{"kitten", 1.5}, {"sitting", -2.25}, {"mitten", 1e300}}, "double");
  round_trip<point>({{"kitten", {1, 2.5f, {'a', 'b', 'c'}}}, {"mitten", {-7, 0.f, {0, 1, 2}}}},
                    "struct");
  round_trip<std::string>({{"kitten", "cat"}, {"mitten", ""}, {"sitting", std::string("a\0b", 3)}},
                          "string");
  round_trip<int>({}, "empty");
}

// Opening with another value type, or a missing file, throws format_error rather than reading the
// bytes as the wrong type; std::int16_t is checked through load.
TEST(FrozenFile, RefusesAnotherValueType) {
  const std::string path = temp_path("kind");
  frozen_dictionary<int>(std::vector<std::pair<std::string, int>>{{"a", 1}}).save(path);
  EXPECT_THROW(frozen_dictionary<double>::open(path), format_error);
  EXPECT_THROW(frozen_dictionary<std::string>::open(path), format_error);
  EXPECT_THROW(frozen_dictionary<std::int16_t>::load(path), format_error);
  EXPECT_THROW(frozen_dictionary<int>::open(temp_path("missing")), format_error);
  std::filesystem::remove(path);
}

// Returns the message of a format_error thrown by f, or a fixed text when f throws nothing; other
// exceptions pass through.
std::string format_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const format_error& e) {
    return e.what();
  }
  return "no format_error";
}

// Runs every query on d; damage met on the way must surface as format_error.
template <class V, class Keys>
void run_every_query(const frozen_dictionary<V, Keys>& d) {
  (void)d.size();
  for (const auto& e : d) (void)e;
  for (const char* p : {"", "a", "kitten", "sittin", "mittens", "xyzzy", "abcabcabc"}) {
    (void)d.find(p);
    // Each limit from 0 to 3 runs once plain and once with transpositions, prefix and ignore_case
    // together. retrieve_l is compiled in only for byte keys.
    for (int k = 0; k <= 3; ++k) {
      tolvex::search_options o;
      o.max_distance = k;
      (void)d.search(p, o);
      o.transpositions = o.prefix = o.ignore_case = true;
      (void)d.search(p, o);
      if constexpr (!Keys::code_points) (void)d.retrieve_l(k, p);
    }
    (void)d.nearest(p, 3);
  }
}

// A code-point dictionary's file: a round trip, its kind recorded (opening it as bytes, or a
// byte file as code points, is refused with a message naming the right class), and damage that
// leaves a key invalid UTF-8 found by the query that reads it.
TEST(FrozenFile, CodePointKeysAreRecorded) {
  using cp_dictionary = tolvex::utf8::frozen_dictionary<std::string>;
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"\u00fcber", "over"}, {"Stra\u00dfe", "street"}, {"\u4e2d\u6587", "Chinese"}, {"k", "k"}};
  const cp_dictionary d(pairs);
  const std::string path = temp_path("utf8");
  d.save(path);
  for (const auto& e : {cp_dictionary::open(path, true), cp_dictionary::load(path)}) {
    EXPECT_EQ(e.search("uber", 1), d.search("uber", 1));
    // ü takes two bytes, so "uber" is two byte edits from "über" but one code-point edit. One hit
    // at limit 1 shows that keys are compared by code point.
    EXPECT_EQ(e.search("uber", 1).size(), 1u);
    EXPECT_EQ(e.nearest("\u4e2d", 1), d.nearest("\u4e2d", 1));
    EXPECT_EQ(*e.find("k"), "k");
  }
  EXPECT_NE(format_message([&] {
              (void)frozen_dictionary<std::string>::open(path);
            }).find("open it as tolvex::utf8::frozen_dictionary"),
            std::string::npos);
  const std::string byte_path = temp_path("bytes");
  frozen_dictionary<std::string>(pairs).save(byte_path);
  EXPECT_NE(format_message([&] {
              (void)cp_dictionary::load(byte_path);
            }).find("open it as tolvex::frozen_dictionary"),
            std::string::npos);
  std::filesystem::remove(byte_path);
  const bytes image(d.bytes().begin(), d.bytes().end());
  const fz::file_header h = header_of(image);
  // The image comes from bytes(), and its header records code_point_format_version.
  EXPECT_EQ(h.version, fz::code_point_format_version);
  // Version 1 has no code-point keys.
  bytes old = image;
  // The file is resealed after the version is changed, so the checksums hold and the version check
  // is what must refuse it.
  fz::file_header h1 = h;
  h1.version = fz::byte_format_version;
  put_header(old, h1, true);
  write_file(path, old);
  EXPECT_THROW(cp_dictionary::open(path), format_error);
  // A lead byte made a continuation byte, or a byte that never occurs in UTF-8, in either trie.
  for (const auto s : {fz::fwd_labels, fz::bwd_labels}) {
    for (const unsigned char bad : {0x80, 0xff}) {
      bytes b = image;
      // Every label at or above 0xC0 is overwritten. After resealing, open must succeed (it runs
      // outside EXPECT_THROW), and only the queries that read the labels meet the damage.
      for (std::size_t i = 1; i < h.sections[s].size; ++i) {
        unsigned char& label = b[h.sections[s].offset + i];
        if (label >= 0xC0) label = bad;  // every lead byte of a multi-byte code point
      }
      reseal(b);
      write_file(path, b);
      const auto e = cp_dictionary::open(path, true);
      EXPECT_THROW(run_every_query(e), format_error) << s << " " << int{bad};
    }
  }
  std::filesystem::remove(path);
}

// at_open: open and load throw. at_verify: load and verify throw, but open and every query work.
// at_query: open and load work, and some query throws.
enum class expect { at_open, at_query, at_verify };

struct damage {
  const char* name;
  std::function<void(bytes&)> apply;
  expect when;
};

TEST(FrozenFile, DamagedFilesGiveFormatErrors) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* w : {"kitten", "sitting", "mitten", "mittens", "kit", "a", "ab", "abc", ""}) {
    pairs.emplace_back(w, std::string("v_") + w);
  }
  const frozen_dictionary<std::string> good(pairs);
  const bytes image(good.bytes().begin(), good.bytes().end());
  const fz::file_header h0 = header_of(image);
  using fz::section;
  // Sets one header member through a pointer to member. With reseal false the old checksums stay
  // in place.
  auto field = [](auto member, auto value, bool reseal) {
    return [member, value, reseal](bytes& b) {
      fz::file_header h = header_of(b);
      h.*member = value;
      put_header(b, h, reseal);
    };
  };
  // Changes one section's offset or size and always reseals, so only the layout checks can catch
  // it.
  auto section_field = [](section s, bool size, std::uint64_t value) {
    return [s, size, value](bytes& b) {
      fz::file_header h = header_of(b);
      (size ? h.sections[s].size : h.sections[s].offset) = value;
      put_header(b, h, true);
    };
  };
  // Writes a u32 into a section at index i, then reseals the file.
  auto word = [](section s, std::size_t i, std::uint32_t value) {
    return [s, i, value](bytes& b) {
      const fz::file_header h = header_of(b);
      std::memcpy(b.data() + h.sections[s].offset + 4 * i, &value, 4);
      reseal(b);
    };
  };
  // Writes a u32 into every word of a section, then reseals the file.
  auto fill = [](section s, std::uint32_t value) {
    return [s, value](bytes& b) {
      const fz::file_header h = header_of(b);
      // Writes only whole words: a 10-byte section gets words at 0 and 4, and its last 2 bytes
      // stay as they were.
      for (std::size_t i = 0; i + 4 <= h.sections[s].size; i += 4) {
        std::memcpy(b.data() + h.sections[s].offset + i, &value, 4);
      }
      reseal(b);
    };
  };
  using H = fz::file_header;
  // Each damage is applied to a fresh copy of the image. A label or value byte flipped without
  // resealing is expected to pass open but fail load and verify. A field changed without resealing
  // must fail at open.
  const std::vector<damage> table = {
      {"empty file", [](bytes& b) { b.clear(); }, expect::at_open},
      {"header cut short", [](bytes& b) { b.erase(b.begin() + 40, b.end()); }, expect::at_open},
      {"file cut short", [](bytes& b) { b.pop_back(); }, expect::at_open},
      {"file cut to the header", [](bytes& b) { b.erase(b.begin() + fz::header_bytes, b.end()); },
       expect::at_open},
      {"bytes appended", [](bytes& b) { b.push_back(0); }, expect::at_open},
      {"magic", [](bytes& b) { b[0] = 'X'; }, expect::at_open},
      {"version of code-point keys", field(&H::version, 2u, true), expect::at_open},
      {"version unknown", field(&H::version, 3u, true), expect::at_open},
      {"code-point keys in a byte file", field(&H::kind, h0.kind | fz::code_point_keys_flag, true),
       expect::at_open},
      {"other byte order", field(&H::byte_order, 0x04030201u, true), expect::at_open},
      {"byte order mark", field(&H::byte_order, 7u, true), expect::at_open},
      {"header size", field(&H::header_size, 64u, true), expect::at_open},
      {"value kind", field(&H::kind, 0u, true), expect::at_open},
      {"value size", field(&H::value_size, std::uint64_t{4}, true), expect::at_open},
      {"key count", field(&H::key_count, h0.key_count + 1, true), expect::at_open},
      {"key count huge", field(&H::key_count, ~std::uint64_t{0}, true), expect::at_open},
      {"forward nodes", field(&H::fwd_nodes, h0.fwd_nodes - 1, true), expect::at_open},
      {"forward nodes zero", field(&H::fwd_nodes, std::uint64_t{0}, true), expect::at_open},
      {"backward nodes", field(&H::bwd_nodes, h0.bwd_nodes + 64, true), expect::at_open},
      {"file size", field(&H::file_size, h0.file_size + 64, true), expect::at_open},
      {"longest key too long", field(&H::max_key_length, h0.fwd_nodes, true), expect::at_open},
      {"longest key too short", field(&H::max_key_length, std::uint64_t{2}, true),
       expect::at_query},
      {"header checksum", field(&H::key_count, h0.key_count, false),  // stale seal below
       expect::at_open},
      {"data checksum", field(&H::data_checksum, h0.data_checksum ^ 1, false), expect::at_open},
      {"a label flipped",
       [](bytes& b) { b[header_of(b).sections[fz::fwd_labels].offset + 3] ^= 1; },
       expect::at_verify},
      {"a value byte flipped", [](bytes& b) { b[header_of(b).sections[fz::strings].offset] ^= 1; },
       expect::at_verify},
      {"section offset past the end", section_field(fz::bwd_first, false, h0.file_size + 64),
       expect::at_open},
      {"section offset misaligned",
       section_field(fz::values, false, h0.sections[fz::values].offset + 4), expect::at_open},
      {"section offset inside the header", section_field(fz::fwd_labels, false, 0),
       expect::at_open},
      {"section end past the file",
       section_field(fz::strings, true, h0.file_size - h0.sections[fz::strings].offset + 1),
       expect::at_open},
  };
  // Adds, for each non-empty section, a copy whose size is one byte short. For strings only a
  // query is expected to notice; for every other section, open is.
  std::vector<damage> all = table;
  for (std::size_t s = 0; s < fz::section_count; ++s) {
    if (h0.sections[s].size == 0) continue;
    all.push_back({"section truncated",
                   section_field(static_cast<section>(s), true, h0.sections[s].size - 1),
                   s == fz::strings ? expect::at_query : expect::at_open});
  }
  // Structure that only the queries see: links, ranks and maps.
  const auto fn = static_cast<std::uint32_t>(h0.fwd_nodes);
  // The root link and the last backward link are expected to be checked at open. The other links,
  // ranks, key maps and string offsets are checked only when a query follows them.
  all.push_back({"root link", word(fz::fwd_first, 0, 0), expect::at_open});
  all.push_back({"last link", word(fz::bwd_first, h0.bwd_nodes, 1), expect::at_open});
  all.push_back({"child link backwards", word(fz::fwd_first, 2, 1), expect::at_query});
  all.push_back({"child link past the nodes", word(fz::fwd_first, 1, fn + 5), expect::at_query});
  all.push_back({"child range reversed", word(fz::fwd_first, 2, 2), expect::at_query});
  all.push_back({"rank count out of range", word(fz::fwd_rank, 0, 1000), expect::at_query});
  // 1000 in every word of a key map is far past the nine keys of this dictionary.
  all.push_back({"key map out of range", fill(fz::fwd_keys, 1000), expect::at_query});
  all.push_back({"reversed key map out of range", fill(fz::bwd_keys, 1000), expect::at_query});
  all.push_back({"string offset out of range", word(fz::values, 4, 0xffffff), expect::at_query});
  for (const damage& dmg : all) {
    bytes b = image;
    dmg.apply(b);
    // The "header checksum" entry writes key_count unchanged and does not reseal, so this flip is
    // the damage: key_count changes after the seal and leaves the header checksum stale.
    if (std::string(dmg.name) == "header checksum") b[offsetof(H, key_count)] ^= 1;
    const std::string path = temp_path("damaged");
    write_file(path, b);
    if (dmg.when == expect::at_open) {
      EXPECT_THROW(frozen_dictionary<std::string>::open(path), format_error) << dmg.name;
      EXPECT_THROW(frozen_dictionary<std::string>::load(path), format_error) << dmg.name;
    } else if (dmg.when == expect::at_verify) {
      EXPECT_THROW(frozen_dictionary<std::string>::load(path), format_error) << dmg.name;
      const auto d = frozen_dictionary<std::string>::open(path);
      EXPECT_THROW(d.verify(), format_error) << dmg.name;
      // The checksum no longer matches, yet no query may throw, because a flipped label or value
      // byte still leaves a readable structure.
      EXPECT_NO_THROW(run_every_query(d)) << dmg.name;  // consistent, only different
    } else {
      // Resealed: the checksums hold, the structure does not.
      for (const auto& d : {frozen_dictionary<std::string>::open(path, true),
                            frozen_dictionary<std::string>::load(path)}) {
        EXPECT_THROW(run_every_query(d), format_error) << dmg.name;
      }
    }
    std::filesystem::remove(path);
  }
}

// Random bytes overwritten in a resealed file (what a crafted file can do): open and every
// query either work or throw format_error; the sanitizers watch the reads.
TEST(FrozenFile, RandomDamageIsContained) {
  std::vector<std::pair<std::string, int>> pairs;
  // The fixed seed makes each round, and any failure, reproducible.
  std::mt19937_64 rng(1604);
  for (int i = 0; i < 60; ++i) {
    std::string k;
    // Keys of 0 to 6 letters over a, b and c, so repeated keys are likely.
    for (std::size_t j = rng() % 7; j > 0; --j) k += static_cast<char>('a' + rng() % 3);
    pairs.emplace_back(k, i);
  }
  const frozen_dictionary<int> good(pairs);
  const bytes image(good.bytes().begin(), good.bytes().end());
  const std::string path = temp_path("random");
  for (int round = 0; round < 300; ++round) {
    bytes b = image;
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
      // Damage lands only after the header, and the reseal below recomputes the checksums, so the
      // damage gets past them. Each round changes 1 to 4 bytes.
      const std::size_t at = fz::header_bytes + rng() % (b.size() - fz::header_bytes);
      // One time in four the byte becomes a random value; otherwise one of its bits flips.
      b[at] = static_cast<unsigned char>(rng() % 4 == 0 ? rng() : b[at] ^ (1u << (rng() % 8)));
    }
    reseal(b);
    write_file(path, b);
    // A format_error from open or from any query is an accepted outcome. Any other exception fails
    // the test, and out-of-bounds reads are left to the sanitizers.
    try {
      const auto d = frozen_dictionary<int>::open(path);
      run_every_query(d);
    } catch (const format_error&) {
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
