// SPDX-License-Identifier: BSD-2-Clause
// The start-up path's routines that the stub calls (written in assembly).
#pragma once
#include <stdint.h>

extern "C" {

// Makes the global offset table valid for the running address. libfdt reads
// through the table, so this runs before the stub's first libfdt call.
void correct_offset_table();

// Decompresses the kernel to kernel_addr and enters it with the tree; the
// caller's stack is abandoned.
[[noreturn]] void uefi_startup_entry(uint32_t kernel_addr, uint32_t fdt_addr, uint32_t fdt_size);
}
