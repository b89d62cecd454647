// SPDX-License-Identifier: BSD-2-Clause
// The "efifb:" items on any text: nothing is read past the terminating NUL
// or written into the text, the items act one by one (parsing the whole list
// gives what parsing its comma-free pieces in turn gives), and the number
// reader agrees with strtoull on plain decimal numbers that fit.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uefi/graphics_request.h"
#include "uefi/number_reader.h"

namespace {

bool same(const graphics_request& a, const graphics_request& b) {
  return a.kind == b.kind && a.mode_or_width == b.mode_or_width && a.height == b.height &&
         a.pixel_format == b.pixel_format && a.depth == b.depth;
}

void check_number_reader(const char* text) {
  if (text[0] < '0' || text[0] > '9') return;
  const char* end = nullptr;
  uint64_t value = string_to_u64(text, &end, 10);
  errno = 0;
  char* reference_end = nullptr;
  unsigned long long reference = std::strtoull(text, &reference_end, 10);
  if (errno == ERANGE) return;  // strtoull saturates, the reader wraps
  if (value != reference || end != reference_end) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy: reading past the NUL is an overrun.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const size_t length = std::strlen(text.data());
  char* exact = static_cast<char*>(std::malloc(length + 1));
  std::memcpy(exact, text.data(), length + 1);

  framebuffer_request = {};
  parse_efifb_items(exact);
  const graphics_request whole = framebuffer_request;
  if (std::memcmp(exact, text.data(), length + 1) != 0) std::abort();
  if (whole.kind > graphics_request_list) std::abort();

  framebuffer_request = {};
  std::string all(exact);
  size_t start = 0;
  for (;;) {
    size_t comma = all.find(',', start);
    std::string piece = all.substr(start, comma == std::string::npos ? std::string::npos
                                                                     : comma - start);
    parse_efifb_items(piece.c_str());
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (!same(whole, framebuffer_request)) std::abort();

  check_number_reader(exact);
  std::free(exact);
  return 0;
}
