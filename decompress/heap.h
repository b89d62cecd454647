// SPDX-License-Identifier: BSD-2-Clause
// Decompression heap: a bump allocator over the 64 KB above the start-up
// stack, behind the XZ decoder's heap hooks (heap_alloc, heap_release in
// xz/xz.h). Memory goes back only when every allocation has been released,
// and then all of it at once.
#pragma once
#include <stdint.h>

#include "decompress/offset_table_symbol.h"
#include "xz/xz.h"

extern "C" {

// Bounds and state; in bss, reached through the global offset table.
OFFSET_TABLE_SYMBOL extern uintptr_t heap_base;   // first byte of the heap
OFFSET_TABLE_SYMBOL extern uintptr_t heap_limit;  // first byte past the heap
OFFSET_TABLE_SYMBOL extern uintptr_t heap_next;   // bump pointer; 0: nothing handed out yet
OFFSET_TABLE_SYMBOL extern int32_t heap_live_count;

}
