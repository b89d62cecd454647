// Decompression heap: a bump allocator over the 64 KB above the start-up
// stack, the XZ decoder's only source of memory. Memory goes back only when
// every allocation has been released, and then all of it at once.
#pragma once
#include <stdint.h>

#include "decompress/offset_table_symbol.h"

extern "C" {

// Bounds and state; in bss, reached through the global offset table.
OFFSET_TABLE_SYMBOL extern uintptr_t heap_base;   // first byte of the heap
OFFSET_TABLE_SYMBOL extern uintptr_t heap_limit;  // first byte past the heap
OFFSET_TABLE_SYMBOL extern uintptr_t heap_next;   // bump pointer; 0: nothing handed out yet
OFFSET_TABLE_SYMBOL extern int32_t heap_live_count;

// Returns a 4-byte aligned block or null. A failed allocation leaves the
// bump pointer advanced, so every later one fails until the heap resets.
void* heap_alloc(int32_t size);

// Releases one block; the heap resets when the live count reaches 0.
void heap_release(void* block);

}
