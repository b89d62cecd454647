// SPDX-License-Identifier: BSD-2-Clause
#include "xz/crc32.h"
#include "xz/xz.h"

namespace {
// Builds the CRC32 tables at run time and computes checksums from them, one byte at a time or in
// four interleaved lanes. xz_crc32_init comes first, since everything else here reads its byte
// table; the lanes' init then derives the matrix with which update joins lane results.
constexpr uint32_t crc32_polynomial = 0xEDB88320;  // IEEE 802.3, bit-reversed
}

extern "C" {

uint32_t xz_crc32_table[256];
uint32_t xz_crc32_slices[3][256];

void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? crc32_polynomial : 0);
    xz_crc32_table[i] = c;
  }
  // A second pass, because c & 0xFF can pick any entry of the finished byte table.
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = xz_crc32_table[i];
    for (auto& row : xz_crc32_slices) {
      c = xz_crc32_table[c & 0xFF] ^ (c >> 8);
      row[i] = c;
    }
  }
}

uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  const uint32_t* table = xz_crc32_table;
  // Undoes the inversion of the previous return, so a result passed back as crc continues the
  // checksum; 0 starts one.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}

namespace xz {
namespace {

[[gnu::always_inline]] inline uint32_t crc_step(uint32_t r, uint8_t b, const uint32_t* table) {
  return table[(r ^ b) & 0xFF] ^ (r >> 8);
}

// A linear map on the CRC register, as 32 columns.
uint32_t apply(const uint32_t* matrix, uint32_t v) {
  uint32_t r = 0;
  // XORs the columns of v's set bits: v = 5 gives matrix[0] ^ matrix[2].
  for (int i = 0; v != 0; ++i, v >>= 1)
    if (v & 1) r ^= matrix[i];
  return r;
}

}  // namespace

void crc32_lanes::init() {
  // One zero byte, then squared until it covers a lane: 4096 = 2^12 bytes.
  uint32_t m[32];
  for (int i = 0; i < 32; ++i) m[i] = crc_step(1u << i, 0, xz_crc32_table);
  for (size_t bytes = 1; bytes < lane_size; bytes <<= 1) {
    uint32_t square[32];
    // Every column needs the old m, hence the separate array.
    for (int i = 0; i < 32; ++i) square[i] = apply(m, m[i]);
    for (int i = 0; i < 32; ++i) m[i] = square[i];
  }
  for (int i = 0; i < 32; ++i) skip_lane_[i] = m[i];
}

uint32_t crc32_lanes::update(const uint8_t* buf, size_t size, uint32_t crc) const {
  const uint32_t* table = xz_crc32_table;
  uint32_t r = ~crc;
  for (; size >= group_size; buf += group_size, size -= group_size) {
    // crc(A B) = skip(crc(A), |B|) ^ crc'(B), crc' starting from 0.
    uint32_t r1 = 0, r2 = 0, r3 = 0;
    for (size_t k = 0; k < lane_size; ++k) {
      r = crc_step(r, buf[k], table);
      r1 = crc_step(r1, buf[lane_size + k], table);
      r2 = crc_step(r2, buf[2 * lane_size + k], table);
      r3 = crc_step(r3, buf[3 * lane_size + k], table);
    }
    // Each join moves r past one more lane, so the lanes must be taken in buffer order.
    r = apply(skip_lane_, r) ^ r1;
    r = apply(skip_lane_, r) ^ r2;
    r = apply(skip_lane_, r) ^ r3;
  }
  // The last size % 16384 bytes, or the whole of a smaller buffer.
  for (size_t k = 0; k < size; ++k) r = crc_step(r, buf[k], table);
  return ~r;
}

}  // namespace xz
