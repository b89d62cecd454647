// SPDX-License-Identifier: BSD-2-Clause
// The bounded formatter with any format string: no byte is stored at or past
// the size, the text is terminated, the result does not depend on the size,
// and a smaller buffer holds a prefix of a larger one's text.
//
// Input: byte 0 picks the mode and the buffer size, then the format up to
// the first NUL, then the bytes that the arguments are made of. In string
// mode every argument is a pointer to NUL-terminated text that reads as
// 8-bit or UTF-16 (or null); in integer mode every 's' of the format becomes
// 'x' and the arguments are 64-bit values. On a 64-bit host every argument
// fills one 8-byte slot whatever its type, so either kind serves every
// conversion.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uefi/format.h"

namespace {

constexpr size_t argument_count = 16;
constexpr int32_t full_buffer_size = 1 << 16;

bool fits_the_arguments(const char* fmt) {
  size_t consumers = 0;  // each '%' or '*' takes at most one argument
  for (const char* p = fmt; *p; ++p) consumers += *p == '%' || *p == '*';
  return consumers <= argument_count;
}

template <typename T>
int32_t call(char* buf, uint32_t size, const char* fmt, const T (&a)[argument_count]) {
  return format_buffer(buf, size, fmt, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
                       a[10], a[11], a[12], a[13], a[14], a[15]);
}

template <typename T>
void check(const char* fmt, uint32_t size, const T (&args)[argument_count]) {
  char canary = 0x5a;
  char* small = size ? static_cast<char*>(std::malloc(size)) : &canary;
  int32_t n = call(small, size, fmt, args);
  if (size == 0 && canary != 0x5a) std::abort();
  if (size > 0 && std::memchr(small, 0, size) == nullptr) std::abort();
  if (call(nullptr, 0, fmt, args) != n) std::abort();

  if (n >= 0 && n < full_buffer_size) {
    std::vector<char> full(static_cast<size_t>(n) + 1);
    if (call(full.data(), static_cast<uint32_t>(full.size()), fmt, args) != n) std::abort();
    if (full[n] != 0) std::abort();
    if (size > 0) {
      size_t kept = std::strlen(small);
      if (std::memcmp(small, full.data(), kept) != 0) std::abort();
    }
  }
  if (size) std::free(small);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool integer_mode = data[0] & 1;
  uint32_t buffer_size = data[0] >> 1;  // 0 to 127
  const uint8_t* end = data + size;
  const uint8_t* fmt_start = data + 1;
  const uint8_t* fmt_end = static_cast<const uint8_t*>(std::memchr(fmt_start, 0, end - fmt_start));
  if (!fmt_end) fmt_end = end;
  std::vector<char> fmt(fmt_start, fmt_end);
  fmt.push_back(0);
  if (!fits_the_arguments(fmt.data())) return 0;
  const uint8_t* rest = fmt_end < end ? fmt_end + 1 : end;
  size_t rest_size = end - rest;

  if (integer_mode) {
    for (char& c : fmt)
      if (c == 's') c = 'x';
    uint64_t args[argument_count] = {};
    std::memcpy(args, rest, rest_size < sizeof args ? rest_size : sizeof args);
    check(fmt.data(), buffer_size, args);
    return 0;
  }

  // Text that ends in enough zeros for either reading, at 2-byte aligned
  // offsets; argument i starts at unit i (or is null when that unit is 0xffff).
  std::vector<char16_t> text((rest_size + 1) / 2 + 2, 0);
  std::memcpy(text.data(), rest, rest_size);
  const void* args[argument_count];
  for (size_t i = 0; i < argument_count; ++i) {
    size_t at = i < text.size() - 2 ? i : text.size() - 2;
    args[i] = text[at] == 0xffff ? nullptr : &text[at];
  }
  check(fmt.data(), buffer_size, args);
  return 0;
}
