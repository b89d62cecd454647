// SPDX-License-Identifier: BSD-2-Clause
#include "decompress/heap.h"

extern "C" {

uintptr_t heap_base;
uintptr_t heap_limit;
uintptr_t heap_next;
int32_t heap_live_count;

// A failed allocation leaves the bump pointer advanced, so every later one
// fails until the heap resets.
void* heap_alloc(int32_t size) {
  if (size < 0) return nullptr;
  const uintptr_t start = heap_next != 0 ? heap_next : heap_base;
  const uintptr_t block = (start + 3) & ~uintptr_t{3};
  heap_next = block + static_cast<uintptr_t>(size);
  // The end may not reach the limit: the heap's last byte is never handed out.
  if (heap_next > heap_limit - 1) return nullptr;
  ++heap_live_count;
  return reinterpret_cast<void*>(block);
}

// The block itself is not looked at: the heap resets when the live count
// reaches 0.
void heap_release(void*) {
  if (--heap_live_count == 0) heap_next = heap_base;
}

}
