// SPDX-License-Identifier: BSD-2-Clause
#include "decompress/unpack_kernel_payload.h"

#include "decompress/char_output.h"
#include "decompress/fatal_halt.h"
#include "decompress/heap.h"
#include "decompress/xz_decode_buffer.h"
#include "runtime/byte_order.h"

extern "C" int unpack_kernel_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end,
                                     uint32_t) {
  heap_base = heap_start;
  heap_limit = heap_end;
  puts_discard("Uncompressing Kalvo...");
  const uint32_t input_length = static_cast<uint32_t>(kernel_payload_end - kernel_payload_start);
  // The decoder may write no further than the kernel's recorded size, so a
  // damaged payload can never overwrite what lies beyond the kernel. The
  // size word follows the stream at no particular alignment.
  const uint32_t kernel_size = read_le32(kernel_payload_start + input_length - 4);
  if (xz_decode_buffer(kernel_payload_start, input_length, output, kernel_size, fatal_halt) != 0)
    fatal_halt("decompressor returned an error");
  puts_discard(" done, booting the kernel.\n");
  return 0;
}
