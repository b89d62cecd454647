// SPDX-License-Identifier: BSD-2-Clause
// Constants shared by the start-up assembly, the linker script and C++.
// Plain #defines so that the assembler and the linker script can use them.
#pragma once

#define BOOT_TEXT_OFFSET        0x8000      /* kernel execution address = RAM start + this */
#define BOOT_HEAP_SIZE          0x10000     /* decompression heap above the start-up stack */
#define BOOT_STACK_SIZE         0x1000      /* start-up stack */
#define BOOT_PAGE_DIR_SIZE      0x4000      /* boot page directory below the kernel */
#define BOOT_EARLY_EXTRA        0x100000    /* headroom beyond the page directory */
#define BOOT_RAM_GUESS_MASK     0xf8000000  /* RAM start guess: running address / 128 MB */
#define BOOT_CACHES_DEFERRED    1           /* r4 bit 0: the start-up code has not turned the caches on */
#define BOOT_UEFI_MACHINE_TYPE  0xffffffff
#define BOOT_IMAGE_MAGIC        0x016f2818
#define BOOT_ENDIAN_FLAG        0x04030201
#define BOOT_EXTENSION_MAGIC    0x45454545
#define BOOT_EXT_TABLE_TAG      0x5a534c4b  /* "KLSZ" */
#define BOOT_SEMIHOST_ENTER_SVC 0x17
