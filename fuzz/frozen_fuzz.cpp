// Saved frozen dictionaries, mutated: open and every query must either work or throw
// tolvex::format_error, without a crash, a hang or a read outside the image.
//
// Input: one control byte, then the image. Control bit 0 reseals the image (recomputes both
// checksums, as a crafted file would) so that mutations reach past the header checks into the
// structure the queries walk; bit 1 runs verify() first; bit 2 reads the image as a dictionary
// of std::string values instead of int; bit 3 reads it as a dictionary of code-point keys
// (utf8::frozen_dictionary). The seeds in corpus/frozen are saved dictionaries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tolvex/frozen/frozen_dictionary.hpp"
#include "tolvex/utf8/frozen_dictionary.hpp"

namespace {

namespace fz = tolvex::detail::frozen;

template <class V, class Keys>
void run(const std::vector<unsigned char>& image, bool verify) {
  const auto d = fz::test_access::adopt<V, Keys>(image);
  if (verify) d.verify();
  (void)d.size();
  std::size_t n = 0;
  for (const auto& e : d) {
    (void)e;
    if (++n > 4096) break;
  }
  for (const char* p : {"", "a", "ab", "abc", "abcabc", "bcabcaba", "xyz", "\u00e9t\u00e9"}) {
    (void)d.find(p);
    for (int k = 0; k <= 3; ++k) {
      tolvex::search_options o;
      o.max_distance = k;
      (void)d.search(p, o);
      o.transpositions = true;
      o.ignore_case = true;
      (void)d.search(p, o);
      o.prefix = true;
      (void)d.search(p, o);
      if constexpr (!Keys::code_points) (void)d.retrieve_l(k, p);
    }
    (void)d.nearest(p, 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 16)) return -1;
  const std::uint8_t control = data[0];
  std::vector<unsigned char> image(data + 1, data + size);
  if ((control & 1) != 0 && image.size() >= fz::header_bytes) {
    fz::file_header h;
    std::memcpy(&h, image.data(), sizeof h);
    h.data_checksum =
        fz::checksum(image.data() + fz::header_bytes, image.size() - fz::header_bytes);
    h.header_checksum = fz::header_checksum_of(h);
    std::memcpy(image.data(), &h, sizeof h);
  }
  try {
    const bool verify = (control & 2) != 0;
    if ((control & 8) != 0) {
      if ((control & 4) != 0) {
        run<std::string, fz::code_point_keys>(image, verify);
      } else {
        run<int, fz::code_point_keys>(image, verify);
      }
    } else if ((control & 4) != 0) {
      run<std::string, fz::byte_keys>(image, verify);
    } else {
      run<int, fz::byte_keys>(image, verify);
    }
  } catch (const tolvex::format_error&) {
  }
  return 0;
}
