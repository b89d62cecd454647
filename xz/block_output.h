// SPDX-License-Identifier: BSD-2-Clause
// The last steps over a block's output once LZMA2 has written it: the ARM
// branch converter, when the block has it, and the CRC32 of the result.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xz/crc32.h"

namespace xz {

// Two forms. On ARM, one pass over 4-byte aligned words converts and checks
// with slicing-by-4 tables: fewest instructions, for in-order cores.
// Elsewhere the converter runs first and the CRC follows in lanes, piece by
// piece, which keeps more table lookups in flight on out-of-order cores.
class block_output {
 public:
  // Needs xz_crc32_table to be filled.
  void init();

  // Converts out[0, size) in place when arm is set and returns its CRC32 when
  // crc is set (0 otherwise). out is where the block's output starts.
  uint32_t finish(uint8_t* out, size_t size, bool arm, bool crc) const;

 private:
#if !defined(__arm__)
  crc32_lanes lanes_;
#endif
};

// The one-pass form, on every build for the tests; out must be 4-byte
// aligned.
uint32_t convert_and_crc32_words(uint8_t* out, size_t size, bool arm);

}  // namespace xz
