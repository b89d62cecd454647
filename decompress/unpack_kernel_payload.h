// SPDX-License-Identifier: BSD-2-Clause
// Decompression driver: turns the kernel payload into the kernel image.
#pragma once
#include <stdint.h>

#include "decompress/offset_table_symbol.h"

extern "C" {

// The payload: the XZ stream followed by its decompressed size as an
// unaligned little-endian word (placed by the image's layout).
OFFSET_TABLE_SYMBOL extern const uint8_t kernel_payload_start[];
OFFSET_TABLE_SYMBOL extern const uint8_t kernel_payload_end[];

// Decodes the payload to output, using [heap_start, heap_end) as the
// decompression heap. Returns 0 once the whole kernel image is written;
// every failure ends in the fatal halt. machine_type is carried by the
// caller to the hand-over and not used here.
int unpack_kernel_payload(uint8_t* output, uintptr_t heap_start, uintptr_t heap_end,
                          uint32_t machine_type);
}
