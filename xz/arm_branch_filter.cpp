// SPDX-License-Identifier: BSD-2-Clause
#include "xz/arm_branch_filter.h"

#include "runtime/byte_order.h"

namespace xz {

// Byte by byte: buf need not be aligned in memory.
void arm_branch_decode(uint8_t* buf, size_t size, uint32_t offset) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    if (buf[i + 3] != arm_bl_always) continue;
    uint32_t word = read_le32(buf + i);
    arm_branch_word(word, offset + static_cast<uint32_t>(i));
    buf[i] = static_cast<uint8_t>(word);
    buf[i + 1] = static_cast<uint8_t>(word >> 8);
    buf[i + 2] = static_cast<uint8_t>(word >> 16);
  }
}

}  // namespace xz
