// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/memory.h"

#include "uefi/system_table.h"

namespace {

constexpr uint32_t initial_desc_size = sizeof(EFI_MEMORY_DESCRIPTOR);
constexpr uint32_t initial_desc_count = 32;
constexpr uint32_t headroom_descs = 8;

}  // namespace

EFI_STATUS read_memory_map_with_headroom(memory_map_request* request) {
  EFI_BOOT_SERVICES* bs = boot_services();
  uint32_t size = initial_desc_size * initial_desc_count;
  *request->desc_size = initial_desc_size;
  *request->buffer_size = size;

  for (;;) {
    void* buffer = nullptr;
    EFI_STATUS status = bs->AllocatePool(EfiLoaderData, size, &buffer);
    if (status != EFI_SUCCESS) return status;

    UINTN map_size = size;
    UINTN key = 0;
    UINTN desc_size = 0;
    UINT32 desc_ver = 0;
    status = bs->GetMemoryMap(&map_size, static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer), &key,
                              &desc_size, &desc_ver);
    status = memory_map_read_status(status, desc_size);
    uint32_t used = static_cast<uint32_t>(map_size);
    uint32_t dsize = static_cast<uint32_t>(desc_size);
    if (status == EFI_SUCCESS && (*request->buffer_size - used) / dsize >= headroom_descs) {
      *request->map_size = used;
      *request->desc_size = dsize;
      if (request->map_key) *request->map_key = static_cast<uint32_t>(key);
      if (request->desc_ver) *request->desc_ver = desc_ver;
      *request->map = static_cast<EFI_MEMORY_DESCRIPTOR*>(buffer);
      return EFI_SUCCESS;
    }
    bs->FreePool(buffer);
    if (status != EFI_SUCCESS && status != EFI_BUFFER_TOO_SMALL) return status;

    // Too small, or too little to spare: the size needed plus 8 descriptors.
    size = used + headroom_descs * dsize;
    *request->map_size = size;
    *request->desc_size = dsize;
    *request->buffer_size = size;
  }
}

EFI_STATUS allocate_below_limit(uint32_t size, uint32_t* address, uint32_t max) {
  EFI_PHYSICAL_ADDRESS limit = round_down_pow2(max + 1, page_size) - 1;
  EFI_STATUS status =
      boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_covering(size), &limit);
  if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(limit);
  return status;
}

void free_covering_pages(uint32_t size, uint32_t address) {
  if (size == 0) return;
  boot_services()->FreePages(address, pages_covering(size));
}

EFI_STATUS allocate_lowest_fit(uint32_t size, uint32_t align, uint32_t* address, uint32_t min) {
  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  uint32_t map_size = 0;
  uint32_t desc_size = 0;
  uint32_t buffer_size = 0;
  memory_map_request request = {&map, &map_size, &desc_size, nullptr, nullptr, &buffer_size};
  EFI_STATUS status = read_memory_map_with_headroom(&request);
  if (status != EFI_SUCCESS) return status;

  const uint32_t pages = pages_covering(size);
  const uint64_t rounded = uint64_t(pages) * page_size;
  const uint64_t alignment = align < page_size ? page_size : align;
  // The stub carries addresses in 32 bits: memory above 4 GB is no candidate.
  const uint64_t addressable_end = uint64_t(1) << 32;

  status = EFI_NOT_FOUND;
  auto* bytes = reinterpret_cast<uint8_t*>(map);
  // Steps by the reported descriptor size, which may exceed that of the struct.
  for (uint32_t offset = 0; offset + desc_size <= map_size; offset += desc_size) {
    auto* d = reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(bytes + offset);
    if (d->Type != EfiConventionalMemory) continue;
    if (d->Attribute & EFI_MEMORY_HOT_PLUGGABLE) continue;
    if (d->NumberOfPages < pages) continue;
    uint64_t start = round_up_pow2(d->PhysicalStart > min ? d->PhysicalStart : min, alignment);
    uint64_t end = d->PhysicalStart + d->NumberOfPages * page_size;
    // Alignment can push start too far: 2 MB aligned to 2 MB do not fit a 2 MB region at 0x100000.
    if (start + rounded > end) continue;
    if (start + rounded > addressable_end) continue;

    EFI_PHYSICAL_ADDRESS candidate = start;
    // A refusal here is not final; the search moves on to the next region.
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &candidate) ==
        EFI_SUCCESS) {
      *address = static_cast<uint32_t>(start);
      status = EFI_SUCCESS;
      break;
    }
  }
  boot_services()->FreePool(map);
  return status;
}
