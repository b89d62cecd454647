// SPDX-License-Identifier: BSD-2-Clause
// Fixed values of the .xz container around the LZMA2 data: stream header and
// footer, block header, index, check and filter IDs. The decoder and the
// image layout tool read streams by them.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace xz {

// Stream header: magic, two flag bytes, CRC32 of the flags.
constexpr uint8_t stream_magic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
constexpr size_t magic_size = sizeof stream_magic;
constexpr size_t stream_header_size = 12;

// Stream footer: CRC32 of the next six bytes, backward size, the stream
// flags again, then the magic.
constexpr uint8_t footer_magic[] = {'Y', 'Z'};
constexpr size_t stream_footer_size = 12;

constexpr size_t crc32_size = 4;

// Integrity check IDs: the low bits of the second flag byte.
constexpr uint8_t check_type_mask = 0x0F;
constexpr uint8_t check_none = 0x00;
constexpr uint8_t check_crc32 = 0x01;

constexpr uint8_t index_indicator = 0x00;
constexpr size_t block_header_unit = 4;  // the size byte counts 4-byte units
constexpr uint8_t block_filter_count_mask = 0x03;
constexpr uint8_t block_reserved_mask = 0x3C;
constexpr uint8_t block_has_packed_size = 0x40;
constexpr uint8_t block_has_unpacked_size = 0x80;

// Filter IDs.
constexpr uint64_t filter_arm = 0x07;
constexpr uint64_t filter_lzma2 = 0x21;
constexpr uint64_t lzma2_props_size = 1;

// Variable-length integers: 7 bits a byte, at most 9 bytes.
constexpr size_t max_vli_bytes = 9;

}  // namespace xz
