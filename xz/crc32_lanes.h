// CRC32 of large buffers: four interleaved lanes, so that four table lookups
// are in flight instead of one, joined by the linearity of the CRC.
#pragma once
#include <stddef.h>
#include <stdint.h>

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
