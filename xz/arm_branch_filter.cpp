#include "xz/arm_branch_filter.h"

namespace xz {
namespace {
constexpr uint8_t bl_always = 0xEB;  // top byte of BL with condition "always"
constexpr uint32_t pc_ahead = 8;     // the PC reads two instructions ahead
}  // namespace

void arm_branch_decode(uint8_t* buf, size_t size, uint32_t offset) {
  for (size_t i = 0; i + 4 <= size; i += 4) {
    if (buf[i + 3] != bl_always) continue;
    const uint32_t target = ((uint32_t{buf[i + 2]} << 16) | (uint32_t{buf[i + 1]} << 8) | buf[i]) << 2;
    const uint32_t relative = (target - (offset + static_cast<uint32_t>(i) + pc_ahead)) >> 2;
    buf[i] = static_cast<uint8_t>(relative);
    buf[i + 1] = static_cast<uint8_t>(relative >> 8);
    buf[i + 2] = static_cast<uint8_t>(relative >> 16);
  }
}

}  // namespace xz
