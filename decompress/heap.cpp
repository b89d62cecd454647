#include "decompress/heap.h"

extern "C" {

uintptr_t heap_base;
uintptr_t heap_limit;
uintptr_t heap_next;
int32_t heap_live_count;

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

void heap_release(void*) {
  if (--heap_live_count == 0) heap_next = heap_base;
}

}
