// SPDX-License-Identifier: BSD-2-Clause
// Framebuffer information table: the 64-byte record that tells the kernel
// where the graphics console's framebuffer lies and how its pixels are laid
// out, published as a configuration table.
#pragma once
#include "uefi/efi.h"

extern "C" {

constexpr uint32_t framebuffer_info_record_size = 64;

// The kernel's layout: little-endian fields with no padding between them, so
// the words at 0x36 and 0x3a lie on 2-byte boundaries and are accessed
// bytewise. Bytes without a field stay zero.
struct __attribute__((packed, aligned(4))) framebuffer_info_record {
  uint8_t unused_00[15];
  uint8_t display_kind;       // 0x0f
  uint8_t unused_10[2];
  uint16_t width;             // 0x12, pixels
  uint16_t height;            // 0x14, pixels
  uint16_t depth;             // 0x16, bits per pixel
  uint32_t base_low;          // 0x18
  uint32_t size;              // 0x1c, line_length x height
  uint8_t unused_20[4];
  uint16_t line_length;       // 0x24, bytes per scan line
  uint8_t red_size;           // 0x26
  uint8_t red_position;
  uint8_t green_size;
  uint8_t green_position;
  uint8_t blue_size;
  uint8_t blue_position;
  uint8_t reserved_size;
  uint8_t reserved_position;  // 0x2d
  uint8_t unused_2e[4];
  uint16_t fixed_word;        // 0x32, always 1
  uint8_t unused_34[2];
  uint32_t flags;             // 0x36
  uint32_t base_high;         // 0x3a
  uint8_t unused_3e[2];
};

constexpr uint8_t framebuffer_display_kind = 0x70;
constexpr uint16_t framebuffer_fixed_word = 1;
constexpr uint32_t framebuffer_flag_filled = 0x1;
constexpr uint32_t framebuffer_flag_base_high = 0x2;  // base_high is not zero

extern EFI_GUID framebuffer_info_table_guid;

// A zeroed record in runtime-services pool memory, installed under
// framebuffer_info_table_guid; null when either step fails (then nothing is
// left allocated or installed).
framebuffer_info_record* create_framebuffer_info_table();

// Uninstalls and frees the record, ignoring both statuses; null does nothing.
void remove_framebuffer_info_table(framebuffer_info_record* record);
}

static_assert(sizeof(framebuffer_info_record) == framebuffer_info_record_size);
static_assert(offsetof(framebuffer_info_record, display_kind) == 0x0f);
static_assert(offsetof(framebuffer_info_record, width) == 0x12);
static_assert(offsetof(framebuffer_info_record, base_low) == 0x18);
static_assert(offsetof(framebuffer_info_record, size) == 0x1c);
static_assert(offsetof(framebuffer_info_record, line_length) == 0x24);
static_assert(offsetof(framebuffer_info_record, reserved_position) == 0x2d);
static_assert(offsetof(framebuffer_info_record, fixed_word) == 0x32);
static_assert(offsetof(framebuffer_info_record, flags) == 0x36);
static_assert(offsetof(framebuffer_info_record, base_high) == 0x3a);
