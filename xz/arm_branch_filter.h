// SPDX-License-Identifier: BSD-2-Clause
// The ARM branch converter (filter ID 0x07): BL instructions carry absolute
// targets in the stream and get their relative offsets back here.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace xz {

constexpr uint32_t arm_bl_always = 0xEB;  // top byte of BL with condition "always"
constexpr uint32_t arm_pc_ahead = 8;      // the PC reads two instructions ahead

// Converts one little-endian word at position pos of the filtered data (a
// multiple of 4); the caller has found its top byte to be arm_bl_always.
[[gnu::always_inline]] inline void arm_branch_word(uint32_t& word, uint32_t pos) {
  // Bits that the shift brings in from the top byte fall out of the mask.
  const uint32_t relative = ((word << 2) - (pos + arm_pc_ahead)) >> 2;
  word = (arm_bl_always << 24) | (relative & 0xFFFFFF);
}

// Converts the 4-byte aligned words of buf in place; offset is buf's position
// in the filtered data (a multiple of 4). A tail of fewer than 4 bytes stays.
void arm_branch_decode(uint8_t* buf, size_t size, uint32_t offset);

}  // namespace xz
