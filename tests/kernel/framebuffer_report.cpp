// SPDX-License-Identifier: BSD-2-Clause
// What the test kernel reports of the framebuffer description that the UEFI
// boot stub publishes: every field of the 64-byte record ("KTEST fb.NAME"),
// read bytewise at the offsets the kernel's format fixes, and whether the
// bytes without a field are zero.
#include "tests/kernel/report.h"

namespace ktest {
namespace {

constexpr uint8_t framebuffer_guid[16] = {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
                                          0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};

uint32_t le(const uint8_t* p, uint32_t width) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}


// Names in fixed-size arrays: the kernel holds no absolute addresses in its
// data.
struct field {
  char name[20];
  uint8_t offset, width;
};

constexpr field fields[] = {
    {"fb.display_kind", 0x0f, 1}, {"fb.width", 0x12, 2},     {"fb.height", 0x14, 2},
    {"fb.depth", 0x16, 2},        {"fb.base_low", 0x18, 4},  {"fb.size", 0x1c, 4},
    {"fb.line_length", 0x24, 2},
    // Colours: the size in the low byte, the position in the high one.
    {"fb.red", 0x26, 2},          {"fb.green", 0x28, 2},     {"fb.blue", 0x2a, 2},
    {"fb.reserved", 0x2c, 2},     {"fb.word_32", 0x32, 2},   {"fb.flags", 0x36, 4},
    {"fb.base_high", 0x3a, 4},
};

// Bytes that no field sets.
bool unused_bytes_zero(const uint8_t* record) {
  const uint8_t ranges[][2] = {{0x00, 0x0f}, {0x10, 0x12}, {0x20, 0x24},
                               {0x2e, 0x32}, {0x34, 0x36}, {0x3e, 0x40}};
  for (const auto& r : ranges)
    for (uint32_t i = r[0]; i < r[1]; ++i)
      if (record[i] != 0) return false;
  return true;
}

} // namespace

bool report_framebuffer_table(const uint8_t* guid, const uint8_t* record) {
  for (int b = 0; b < 16; ++b)
    if (guid[b] != framebuffer_guid[b]) return false;
  for (const field& f : fields) report_hex(f.name, le(record + f.offset, f.width));
  check("fb_unused_zero", unused_bytes_zero(record));
  return true;
}

} // namespace ktest
