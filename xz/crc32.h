// SPDX-License-Identifier: BSD-2-Clause
// CRC32 of large buffers, beyond xz_crc32's byte at a time: four interleaved
// lanes joined by the linearity of the CRC (four table lookups in flight,
// for out-of-order cores), and tables for four bytes at once (fewest
// instructions, for in-order cores).
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {
// Row k: xz_crc32_table advanced by k + 1 more zero bytes. In bss, filled by
// xz_crc32_init together with xz_crc32_table.
extern uint32_t xz_crc32_slices[3][256];
}

namespace xz {

class crc32_lanes {
 public:
  static constexpr size_t lane_size = 4096;
  static constexpr size_t group_size = 4 * lane_size;

  // Needs xz_crc32_table to be filled.
  void init();

  // Same result as xz_crc32.
  uint32_t update(const uint8_t* buf, size_t size, uint32_t crc) const;

 private:
  // Column i: the CRC register bit i becomes after lane_size zero bytes.
  uint32_t skip_lane_[32];
};

}  // namespace xz
