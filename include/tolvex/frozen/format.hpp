// The byte image of a frozen dictionary, and where it lives.
//
// A frozen dictionary is one contiguous buffer: a fixed header, then sections at offsets the
// header lists, each aligned to 64 bytes. The same bytes serve in memory (a built dictionary),
// on disk (save), read back (load) or mapped (open), so saving is one write and opening is one
// mmap plus the checks below; docs/format.md describes every field.
//
// Trust. A mapped file may be anything. open() checks, in time independent of the file's size:
// the magic, the version, the byte order, the value type, the header checksum, the file size,
// that every section lies inside the file, is aligned and has the size its counts imply, and the
// first and last child links of both tries. What open() does not read, the queries check as they
// meet it (see static_trie.hpp): every link and rank is range-checked before use, links must
// point forward, a walk may enter at most as many nodes as the trie holds, and depths are capped
// by the longest key; a violation throws format_error. So a hostile file costs at most a walk
// over its own nodes per query and never a read outside the mapping. Damage that leaves the
// structure consistent (a flipped label byte) is found by verify(), which checksums the data
// sections; load() runs it always, open() only when asked, since it reads the whole file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define TOLVEX_FROZEN_HAVE_MMAP 1
#endif

#include <cstdio>

namespace tolvex {

/// A saved frozen dictionary is damaged, truncated, crafted, or of another format version or
/// byte order. Thrown by open/load, and by a query that meets damage open could not see.
class format_error : public std::runtime_error {
 public:
  explicit format_error(const std::string& what) : std::runtime_error("tolvex: " + what) {}
};

}  // namespace tolvex

namespace tolvex::detail::frozen {

inline constexpr char file_magic[8] = {'T', 'O', 'L', 'V', 'E', 'X', 'F', 'D'};
/// The format version a file is written with: 1 for byte-string keys (the first format, which
/// readers of version 1 keep reading), 2 for code-point keys (added then; a reader of version 1
/// refuses it by its version). A reader reads both.
inline constexpr std::uint32_t byte_format_version = 1;
inline constexpr std::uint32_t code_point_format_version = 2;
inline constexpr std::uint32_t byte_order_mark = 0x01020304u;
inline constexpr std::size_t section_align = 64;

/// The sections, in file order.
enum section : std::size_t {
  fwd_labels,  // u8 per forward node: the label of the edge into it (root: 0)
  fwd_first,   // u32 per forward node + 1: children of node i are [first[i], first[i + 1])
  fwd_final,   // u64 words: bit i set when a key ends at forward node i
  fwd_rank,    // u32 per word of fwd_final: the set bits before it
  fwd_keys,    // u32 per key: the key number (rank in key order) of the i-th final node
  bwd_labels,  // the same five for the trie of the reversed keys
  bwd_first,
  bwd_final,
  bwd_rank,
  bwd_keys,
  values,   // by key number: sizeof(V) each, or for strings u64 offsets, key count + 1 of them
  strings,  // string values' bytes (empty otherwise)
  section_count
};

enum class value_kind : std::uint32_t { trivial = 0, string = 1 };
/// Set in the header's kind when the keys are UTF-8 compared by code point (the reversed trie
/// then holds each key with its code points reversed).
inline constexpr std::uint32_t code_point_keys_flag = 0x100;

struct section_entry {
  std::uint64_t offset;
  std::uint64_t size;
};

/// The fixed header at offset 0. Every field is in the writer's byte order; byte_order tells it.
struct file_header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t byte_order;
  std::uint32_t header_size;
  std::uint32_t kind;  // value_kind, | code_point_keys_flag
  std::uint64_t value_size;
  std::uint64_t key_count;
  std::uint64_t fwd_nodes;
  std::uint64_t bwd_nodes;
  std::uint64_t max_key_length;
  std::uint64_t file_size;
  section_entry sections[section_count];
  std::uint64_t data_checksum;    // of bytes [header_size, file_size)
  std::uint64_t header_checksum;  // of the bytes above this field
};
static_assert(std::is_trivially_copyable_v<file_header>);
// The offsets docs/format.md gives.
static_assert(offsetof(file_header, value_size) == 24 && offsetof(file_header, file_size) == 64 &&
              offsetof(file_header, sections) == 72 &&
              offsetof(file_header, data_checksum) == 264 &&
              offsetof(file_header, header_checksum) == 272 && sizeof(file_header) == 280);
inline constexpr std::size_t header_bytes = (sizeof(file_header) + 63) / 64 * 64;

/// A 64-bit checksum of a byte range: four lanes of multiply-rotate over 8-byte words, then the
/// tail and the length. Fast (several GB/s) and good at catching flipped bits and bytes; not a
/// defence against deliberate collisions, which the structural checks cover instead.
inline std::uint64_t checksum(const unsigned char* p, std::size_t n) noexcept {
  constexpr std::uint64_t k1 = 0x9E3779B185EBCA87ull, k2 = 0xC2B2AE3D27D4EB4Full;
  std::uint64_t h[4] = {k1, k2, k1 ^ 0x165667B19E3779F9ull, k2 ^ 0x27D4EB2F165667C5ull};
  auto word = [](const unsigned char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    return w;
  };
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int l = 0; l < 4; ++l) {
      h[l] = std::rotl(h[l] + word(p + i + 8 * static_cast<std::size_t>(l)) * k2, 31) * k1;
    }
  }
  std::uint64_t acc =
      std::rotl(h[0], 1) + std::rotl(h[1], 7) + std::rotl(h[2], 12) + std::rotl(h[3], 18) + n;
  for (; i + 8 <= n; i += 8) acc = std::rotl(acc ^ (word(p + i) * k2), 27) * k1 + k2;
  for (; i < n; ++i) acc = std::rotl(acc ^ (p[i] * k1), 11) * k2;
  acc ^= acc >> 33;
  acc *= k2;
  acc ^= acc >> 29;
  return acc;
}

inline std::uint64_t header_checksum_of(const file_header& h) noexcept {
  return checksum(reinterpret_cast<const unsigned char*>(&h),
                  offsetof(file_header, header_checksum));
}

/// The bytes of a dictionary: owned (built or loaded) or mapped. Immutable once made; shared by
/// the copies of a frozen_dictionary.
class storage {
 public:
  storage(const storage&) = delete;
  storage& operator=(const storage&) = delete;
  ~storage() {
#ifdef TOLVEX_FROZEN_HAVE_MMAP
    if (mapped_ && size_ != 0) ::munmap(const_cast<unsigned char*>(data_), size_);
#endif
  }

  /// A zeroed buffer of n bytes, aligned for every section.
  ///
  /// A large one starts on a 2 MiB boundary and asks for huge pages, which Linux's transparent
  /// huge pages grant when set to `madvise` or `always`: a query reads nodes scattered over the
  /// whole image, and with 4 KiB pages most of those reads miss the TLB as well as the cache.
  /// On the word list's 26 MB image that took 6-10 % off a query at k = 1 to 3 after another
  /// program's work had emptied the caches, and a fifth off a query after a sweep of 32 MB.
  /// The cost is address space (up to 4 MiB more) and up to one partly used huge page.
  static std::shared_ptr<storage> owned(std::size_t n) {
    auto s = std::shared_ptr<storage>(new storage());
    const bool huge = n >= huge_from;
    const std::size_t align = huge ? huge_page : section_align;
    const std::size_t span = huge ? (n + huge_page - 1) / huge_page * huge_page : n;
    const std::size_t words = (span + 2 * align + 7) / 8;
    // Not zeroed yet: the pages are only touched once they have been advised.
    s->words_.reset(new std::uint64_t[words]);
    auto* raw = reinterpret_cast<unsigned char*>(s->words_.get());
    const auto mis = reinterpret_cast<std::uintptr_t>(raw) % align;
    unsigned char* data = raw + (mis == 0 ? 0 : align - mis);
#if defined(TOLVEX_FROZEN_HAVE_MMAP) && defined(MADV_HUGEPAGE)
    if (huge) (void)::madvise(data, span, MADV_HUGEPAGE);  // advice: failure changes nothing
#endif
    std::memset(data, 0, n + section_align);  // not the slack after: its pages stay untouched
    s->data_ = data;
    s->size_ = n;
    return s;
  }

  /// The whole file read into memory.
  static std::shared_ptr<storage> read(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) throw format_error("cannot open " + path);
    if (std::fseek(f.get(), 0, SEEK_END) != 0) throw format_error("cannot read " + path);
    const long end = std::ftell(f.get());
    if (end < 0 || std::fseek(f.get(), 0, SEEK_SET) != 0) throw format_error("cannot read " + path);
    auto s = owned(static_cast<std::size_t>(end));
    if (std::fread(s->mutable_data(), 1, s->size_, f.get()) != s->size_) {
      throw format_error("cannot read " + path);
    }
    return s;
  }

  /// The whole file mapped read-only.
  static std::shared_ptr<storage> map(const std::string& path) {
#ifdef TOLVEX_FROZEN_HAVE_MMAP
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw format_error("cannot open " + path);
    struct ::stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      throw format_error("cannot stat " + path);
    }
    auto s = std::shared_ptr<storage>(new storage());
    s->size_ = static_cast<std::size_t>(st.st_size);
    s->mapped_ = true;
    if (s->size_ != 0) {
      void* p = ::mmap(nullptr, s->size_, PROT_READ, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) {
        ::close(fd);
        s->size_ = 0;
        throw format_error("cannot map " + path);
      }
      s->data_ = static_cast<const unsigned char*>(p);
    }
    ::close(fd);
    return s;
#else
    return read(path);
#endif
  }

  const unsigned char* data() const noexcept { return data_; }
  unsigned char* mutable_data() noexcept { return const_cast<unsigned char*>(data_); }
  std::size_t size() const noexcept { return size_; }

 private:
  static constexpr std::size_t huge_page = std::size_t{1} << 21;
  static constexpr std::size_t huge_from = std::size_t{4} << 20;

  storage() = default;
  std::unique_ptr<std::uint64_t[]> words_;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace tolvex::detail::frozen
