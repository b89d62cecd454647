// SPDX-License-Identifier: BSD-2-Clause
// The device tree the kernel receives, and the exit from boot services.
// The tree is built completely beforehand with fixed-size placeholders for
// the memory map; just before ExitBootServices a callback overwrites them in
// place, since nothing may allocate after the final memory map is read.
#pragma once
#include "uefi/efi.h"
#include "uefi/memory.h"

extern "C" {

constexpr uint32_t final_tree_size = 0x200000;

// Handed to fill_memmap_placeholders.
struct exit_context {
  EFI_MEMORY_DESCRIPTOR* virtual_map;  // the first memory map's buffer
  uint32_t* virtual_map_count;
  uint32_t new_fdt;
  uint32_t virtual_map_size;  // bytes of that buffer
  bool virtual_map_fits;      // set by the callback: false when the copies would not fit
};

typedef EFI_STATUS (*exit_callback)(memory_map_request* request, void* context);

// Builds the new tree from old_fdt (0: an empty tree), writes "/chosen",
// exits boot services and sets the runtime virtual address map. old_size 0
// means the old tree's size is not known. EFI_SUCCESS once boot services are
// gone; the first memory map's status when that read fails; else
// EFI_LOAD_ERROR with everything this routine took released.
EFI_STATUS build_final_tree_and_exit(EFI_HANDLE image, uint32_t* new_fdt_addr,
                                     uint64_t initrd_addr, uint64_t initrd_size,
                                     const char* cmdline, uint32_t old_fdt, uint32_t old_size);

// Reads the final map, runs the callback on it and exits boot services; one
// retry with a fresh map when the map key was stale.
EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image, memory_map_request* request,
                                         void* context, exit_callback callback);

// The callback: virtual addresses for the final map, then the memory-map
// properties of "/chosen" overwritten in place.
EFI_STATUS fill_memmap_placeholders(memory_map_request* request, void* context);

// Sets VirtualStart of every runtime descriptor of the map and copies those
// descriptors into virtual_map (virtual_map_size bytes); *count receives the
// number of copies. False when the copies would not fit: then the map is
// left as it is and nothing is copied.
bool assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size,
                                      uint32_t desc_size, EFI_MEMORY_DESCRIPTOR* virtual_map,
                                      uint32_t virtual_map_size, uint32_t* count);
}
