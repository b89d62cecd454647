// SPDX-License-Identifier: BSD-2-Clause
// Kernel placement: reserves the memory into which the start-up path will
// decompress the kernel and chooses the kernel execution address.
#pragma once
#include "startup/boot_constants.h"
#include "uefi/efi.h"

extern "C" {

constexpr uint32_t kernel_allocation_size = 0x2200000;  // one allocation, the reservation cut from it
constexpr uint32_t kernel_base_alignment = 0x200000;
constexpr uint32_t kernel_base_slack = 0x3000;          // kernel_base may lie this far below the allocation
constexpr uint32_t kernel_reserve_offset = 0x3000;
constexpr uint32_t kernel_reserve_size = 0x2000000;     // the least reserved, whatever the kernel's size
constexpr uint32_t kernel_image_offset = BOOT_TEXT_OFFSET;

// The image's own record of the kernel it carries: the payload size word
// (image/payload.S: the decompressed size, an unaligned little-endian word)
// and the bss size word of the image extension table
// (image/extension_table.S). Reached relative to the program counter; the
// tests define them (tests/support/fake_kernel_image.h).
#if defined(BOOT_HOST_TEST)
extern uint8_t payload_size_word[4];
extern uint32_t kernel_bss_size_word;
#else
extern const uint8_t payload_size_word[];
extern const uint32_t kernel_bss_size_word;
#endif

// On success stores the kernel execution address, the size of its own
// allocation (always 0: it lies inside the reservation) and the reservation,
// which covers the kernel's image and bss from the execution address and is
// never smaller than kernel_reserve_size; on failure stores nothing.
EFI_STATUS choose_kernel_placement(uint32_t* image_addr, uint32_t* image_size,
                                   uint32_t* reserve_addr, uint32_t* reserve_size);
}
