// SPDX-License-Identifier: BSD-2-Clause
// Firmware memory routines: reading the memory map with room to spare, and
// taking and giving back whole pages. Addresses and sizes are 32-bit; the
// firmware's 64-bit addresses are passed with a high word of 0.
#pragma once
#include "runtime/alignment.h"
#include "uefi/efi.h"

extern "C" {

constexpr uint32_t page_size = 4096;

// Where read_memory_map_with_headroom puts its results; the caller owns the
// record and the variables. desc_ver and map_key may be null (not wanted).
struct memory_map_request {
  EFI_MEMORY_DESCRIPTOR** map;  // the pool buffer holding the map
  uint32_t* map_size;           // bytes of map in the buffer
  uint32_t* desc_size;          // descriptor size as the firmware reports it
  uint32_t* desc_ver;
  uint32_t* map_key;
  uint32_t* buffer_size;        // bytes allocated: map_size plus 8 descriptors at least
};

// Reads the memory map into a new EfiLoaderData pool buffer with room for 8
// more descriptors. On failure no buffer is held.
EFI_STATUS read_memory_map_with_headroom(memory_map_request* request);

// Whole EfiLoaderData pages covering size bytes, at or below max (taken down
// to a page end). The address is stored only on success; the AllocatePages
// status is returned unchanged.
EFI_STATUS allocate_below_limit(uint32_t size, uint32_t* address, uint32_t max);

// Gives back the pages covering size bytes at address; nothing for size 0.
void free_covering_pages(uint32_t size, uint32_t address);

// EfiLoaderData pages covering size bytes at the lowest multiple of align
// (at least a page) at or above min inside the first conventional region
// that holds them. EFI_NOT_FOUND when no region accepted the allocation.
EFI_STATUS allocate_lowest_fit(uint32_t size, uint32_t align, uint32_t* address, uint32_t min);

// A map read that succeeded but whose descriptors are smaller than the
// EFI_MEMORY_DESCRIPTOR the stub reads counts as failed: each would be read
// past, and a walk in steps of 0 bytes would never end.
inline EFI_STATUS memory_map_read_status(EFI_STATUS status, UINTN desc_size) {
  return status == EFI_SUCCESS && desc_size < sizeof(EFI_MEMORY_DESCRIPTOR) ? EFI_UNSUPPORTED : status;
}

// Pages covering size bytes (size rounded up to whole pages).
inline uint32_t pages_covering(uint32_t size) {
  return (size >> 12) + ((size & (page_size - 1)) != 0 ? 1 : 0);
}

}

// A 32-bit physical address as a pointer (the firmware maps memory 1:1).
inline void* physical_pointer(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}
inline uint32_t physical_address(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
