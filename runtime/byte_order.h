// SPDX-License-Identifier: BSD-2-Clause
// Little-endian numbers (and device trees' big-endian words) read from bytes
// at any alignment. Assembled from single bytes: parts of the image run with
// the MMU off, where unaligned word loads fault, and the image is built
// without unaligned accesses, so the compiler does not merge them either. Internal linkage, as for every
// helper of this kind: each user keeps its own copy, which code that runs
// before the offset table is corrected may call, and whose registers the
// compiler knows.
#pragma once
#include <stdint.h>

static constexpr uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

static constexpr uint32_t read_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

static constexpr uint64_t read_le64(const uint8_t* p) { return read_le32(p) | uint64_t{read_le32(p + 4)} << 32; }

// Big-endian, as device trees store their words.
static constexpr uint32_t read_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
