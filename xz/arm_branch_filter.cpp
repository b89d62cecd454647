#include "xz/arm_branch_filter.h"

namespace xz {

// Byte by byte: buf need not be aligned in memory.
void arm_branch_decode(uint8_t* buf, size_t size, uint32_t offset) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    if (buf[i + 3] != arm_bl_always) continue;
    uint32_t word = uint32_t{buf[i]} | (uint32_t{buf[i + 1]} << 8) | (uint32_t{buf[i + 2]} << 16) |
                    (uint32_t{buf[i + 3]} << 24);
    arm_branch_word(word, offset + static_cast<uint32_t>(i));
    buf[i] = static_cast<uint8_t>(word);
    buf[i + 1] = static_cast<uint8_t>(word >> 8);
    buf[i + 2] = static_cast<uint8_t>(word >> 16);
  }
}

}  // namespace xz
