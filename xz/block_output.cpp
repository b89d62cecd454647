// SPDX-License-Identifier: BSD-2-Clause
#include "xz/block_output.h"

#include "xz/arm_branch_filter.h"
#include "xz/xz.h"

namespace xz {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read little-endian");

#if !defined(__arm__)
// The two-pass form converts and checks in pieces that stay in the data cache.
constexpr size_t finish_piece = crc32_lanes::group_size;
#endif

// Four bytes at once: row k of the slices advances a byte by k + 1 more.
struct crc32_slice_rows {
  const uint32_t* by1 = xz_crc32_table;
  const uint32_t* by2 = xz_crc32_slices[0];
  const uint32_t* by3 = xz_crc32_slices[1];
  const uint32_t* by4 = xz_crc32_slices[2];

  crc32_slice_rows() {
    // Four base registers: GCC would otherwise add each row's offset to
    // every index.
    asm("" : "+r"(by2), "+r"(by3), "+r"(by4));
  }

  [[gnu::always_inline]] uint32_t word(uint32_t crc, uint32_t word) const {
    const uint32_t c = crc ^ word;
    return by4[c & 0xFF] ^ by3[(c >> 8) & 0xFF] ^ by2[(c >> 16) & 0xFF] ^ by1[c >> 24];
  }
};

// Out of line: GCC would otherwise compute the conversion with predicated
// instructions on every word, and few words are BL instructions.
[[gnu::noinline, gnu::cold]] uint32_t convert_bl(uint8_t* p, uint32_t word, uint32_t pos) {
  arm_branch_word(word, pos);
  __builtin_memcpy(p, &word, 4);
  return word;
}

}  // namespace

uint32_t convert_and_crc32_words(uint8_t* out, size_t size, bool arm) {
  uint8_t* const start = static_cast<uint8_t*>(__builtin_assume_aligned(out, 4));
  uint8_t* const end = start + (size & ~size_t{3});
  // No top byte matches when the block has no converter: one loop for both.
  const uint32_t bl_top = arm ? arm_bl_always : 0x100;
  const crc32_slice_rows rows;
  uint32_t crc = ~0u;
#pragma GCC unroll 2
  for (uint8_t* p = start; p != end; p += 4) {
    uint32_t w;
    // The builtin also where -ffreestanding makes memcpy a call.
    __builtin_memcpy(&w, p, 4);
    if ((w >> 24) == bl_top) w = convert_bl(p, w, static_cast<uint32_t>(p - start));
    crc = rows.word(crc, w);
  }
  for (uint8_t* p = end; p != out + size; ++p) crc = xz_crc32_table[(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

#if defined(__arm__)
void block_output::init() {}

uint32_t block_output::finish(uint8_t* out, size_t size, bool arm, bool crc) const {
  if (crc && (reinterpret_cast<uintptr_t>(out) & 3) == 0)
    return convert_and_crc32_words(out, size, arm);
  // A block that starts unaligned, after one of a size not a multiple of 4.
  if (arm) arm_branch_decode(out, size, 0);
  return crc ? xz_crc32(out, size, 0) : 0;
}
#else
void block_output::init() { lanes_.init(); }

uint32_t block_output::finish(uint8_t* out, size_t size, bool arm, bool crc) const {
  uint32_t value = 0;
  for (size_t done = 0; done < size;) {
    const size_t piece = size - done < finish_piece ? size - done : finish_piece;
    if (arm) arm_branch_decode(out + done, piece, static_cast<uint32_t>(done));
    if (crc) value = lanes_.update(out + done, piece, value);
    done += piece;
  }
  return value;
}
#endif

}  // namespace xz
