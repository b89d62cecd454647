// The last steps over a block's output once LZMA2 has written it: the ARM
// branch converter, when the block has it, and the CRC32 of the result.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xz/crc32.h"

namespace xz {

// Converts out[0, size) in place when arm is set and returns its CRC32 when
// crc is set (0 otherwise). out is where the block's output starts.
uint32_t finish_block_output(const crc32_lanes& lanes, uint8_t* out, size_t size, bool arm,
                             bool crc);

// Both in one pass over 4-byte aligned words with slicing-by-4 CRC tables
// (filled by xz_crc32_init): fewer instructions on in-order ARM cores than
// two passes, though slower than the lanes on the host. out must be 4-byte
// aligned.
uint32_t convert_and_crc32_words(uint8_t* out, size_t size, bool arm);

}  // namespace xz
