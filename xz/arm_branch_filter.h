// The ARM branch converter (filter ID 0x07): BL instructions carry absolute
// targets in the stream and get their relative offsets back here.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace xz {

// Converts the 4-byte aligned words of buf in place; offset is buf's position
// in the filtered data (a multiple of 4). A tail of fewer than 4 bytes stays.
void arm_branch_decode(uint8_t* buf, size_t size, uint32_t offset);

}  // namespace xz
