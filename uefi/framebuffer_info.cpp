// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/framebuffer_info.h"

#include <string.h>

#include "uefi/system_table.h"

EFI_GUID framebuffer_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

framebuffer_info_record* create_framebuffer_info_table() {
  EFI_BOOT_SERVICES* bs = boot_services();
  void* buffer = nullptr;
  // Runtime-services data: the record outlives the boot services.
  if (bs->AllocatePool(EfiRuntimeServicesData, framebuffer_info_record_size, &buffer) !=
      EFI_SUCCESS)
    return nullptr;
  memset(buffer, 0, framebuffer_info_record_size);
  if (bs->InstallConfigurationTable(&framebuffer_info_table_guid, buffer) != EFI_SUCCESS) {
    bs->FreePool(buffer);
    return nullptr;
  }
  return static_cast<framebuffer_info_record*>(buffer);
}

void remove_framebuffer_info_table(framebuffer_info_record* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* bs = boot_services();
  // A null table pointer deletes the entry for this GUID. The entry goes before its memory does,
  // because a reader would otherwise follow a pointer into freed pool.
  bs->InstallConfigurationTable(&framebuffer_info_table_guid, nullptr);
  bs->FreePool(record);
}
