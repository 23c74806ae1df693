// What the library allocates, counted by replacing the global operator new: the construction
// budget bounds every byte a construction holds at once, and debug_print allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <ostream>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tolvex/tolvex.hpp"

namespace {

// Bytes live and the most live at once, and the number of allocations, since the last reset.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> allocations{0};

// Each block carries its size in front, so that the sized and unsized deletes agree.
constexpr std::size_t head = 64;  // keeps every alignment up to 64; larger ones go below

void* counted_new(std::size_t n, std::size_t align) {
  const std::size_t pad = align > head ? align : head;
  void* raw = std::aligned_alloc(pad, (n + pad + pad - 1) / pad * pad);
  if (raw == nullptr) throw std::bad_alloc();
  auto* user = static_cast<char*>(raw) + pad;
  reinterpret_cast<std::size_t*>(user)[-1] = n;
  reinterpret_cast<std::size_t*>(user)[-2] = pad;
  const std::size_t now = live.fetch_add(n) + n;
  std::size_t p = peak.load();
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
  allocations.fetch_add(1);
  return user;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* user = static_cast<char*>(p);
  const std::size_t n = reinterpret_cast<std::size_t*>(user)[-1];
  const std::size_t pad = reinterpret_cast<std::size_t*>(user)[-2];
  live.fetch_sub(n);
  std::free(user - pad);
}

void reset_counts() {
  peak.store(live.load());
  allocations.store(0);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n, alignof(std::max_align_t)); }
void* operator new[](std::size_t n) { return counted_new(n, alignof(std::max_align_t)); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_new(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_new(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

namespace {

using tolvex::testing::random_string;

// Room for what is not the construction's: the exception object and gtest's bookkeeping.
constexpr std::size_t slack = 4096;

struct budget_case {
  const char* name;
  std::string pattern;
  int limit;
  std::size_t max_bytes;
  bool fits;  // whether the automaton is built within the budget
};

std::vector<budget_case> budget_cases() {
  std::mt19937_64 rng(6);
  const std::string word = "supercalifragilisticexpialidocious";
  const std::string dna = random_string(rng, 4000, "acgt");
  const std::string text = random_string(rng, 300, "abcdefghijklmnopqrstuvwxyz");
  return {
      {"word limit 3, room", word, 3, std::size_t{8} << 20, true},
      {"word limit 5, 1 MiB", word, 5, std::size_t{1} << 20, false},
      {"word limit 6, 4 MiB", word, 6, std::size_t{4} << 20, false},  // two words per set
      {"word limit 9, 8 MiB", word, 9, std::size_t{8} << 20, false},  // four words per set
      {"dna limit 1, room", dna, 1, std::size_t{4} << 20, true},
      {"dna limit 2, 600 KiB", dna, 2, std::size_t{600} << 10, false},
      {"text limit 4, 2 MiB", text, 4, std::size_t{2} << 20, false},
      {"text limit 0, too small for the records", text, 0, 1000, false},
      {"empty limit 60, 64 KiB", "", 60, std::size_t{64} << 10, true},
  };
}

TEST(Budget, AConstructionNeverHoldsMoreThanItsBytes) {
  for (const auto& c : budget_cases()) {
    tolvex::build_limits caps;
    caps.max_bytes = c.max_bytes;
    reset_counts();
    const std::size_t before = live.load();
    bool built = false;
    try {
      const auto a = tolvex::of_string(c.limit, c.pattern, caps);
      built = true;
      EXPECT_TRUE(tolvex::match_with(a, c.pattern)) << c.name;
    } catch (const std::length_error&) {
    }
    EXPECT_EQ(built, c.fits) << c.name;
    EXPECT_LE(peak.load() - before, c.max_bytes + slack) << c.name;
    EXPECT_EQ(live.load(), before) << c.name;
  }
}

TEST(Budget, TheGeneralConstructionIsChargedToo) {
  using L = tolvex::Make<tolvex::testing::ci_traits>;
  for (const auto& c : budget_cases()) {
    tolvex::build_limits caps;
    caps.max_bytes = c.max_bytes;
    reset_counts();
    const std::size_t before = live.load();
    try {
      (void)L::of_string(c.limit, c.pattern, caps);
    } catch (const std::length_error&) {
    }
    EXPECT_LE(peak.load() - before, c.max_bytes + slack) << c.name;
  }
}

// The default: the 34-character word at limits 9 and 10 fails within the default bytes, in
// seconds; so does a retrieval with that pattern.
TEST(Budget, TheDefaultStopsARunawayConstruction) {
  const std::string word = "supercalifragilisticexpialidocious";
  const tolvex::build_limits defaults;
  EXPECT_LE(defaults.max_bytes, std::size_t{192} << 20);
  reset_counts();
  const std::size_t before = live.load();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(tolvex::of_string(10, word), std::length_error);
  EXPECT_LE(peak.load() - before, defaults.max_bytes + slack);
  EXPECT_THROW(
      tolvex::Index::retrieve_l(9, tolvex::Index::add(tolvex::index<int>{}, word, 1), word),
      std::length_error);
  EXPECT_LE(peak.load() - before, defaults.max_bytes + slack);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// --- debug_print allocates nothing ----------------------------------------------------------

class discard : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

TEST(DebugPrint, AllocatesNothing) {
  for (const int limit : {0, 1, 2, 3}) {
    const auto a = tolvex::of_string(limit, "kitten sitting");
    using L = tolvex::Make<tolvex::testing::ci_traits>;
    const auto b = L::of_string(limit, "Kitten");
    discard sink;
    std::ostream out(&sink);
    reset_counts();
    tolvex::debug_print(out, a);
    L::debug_print([](std::ostream& o, char c) { o.put(c); }, out, b);
    EXPECT_EQ(allocations.load(), 0u) << "limit " << limit;
  }
}

}  // namespace
