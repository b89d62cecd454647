#include "uefi/framebuffer_info.h"

#include <string.h>

#include "uefi/system_table.h"

EFI_GUID framebuffer_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

framebuffer_info_record* create_framebuffer_info_table() {
  EFI_BOOT_SERVICES* bs = boot_services();
  framebuffer_info_record* record = nullptr;
  if (bs->AllocatePool(EfiRuntimeServicesData, sizeof(*record),
                       reinterpret_cast<void**>(&record)) != EFI_SUCCESS)
    return nullptr;
  memset(record, 0, sizeof(*record));
  if (bs->InstallConfigurationTable(&framebuffer_info_table_guid, record) != EFI_SUCCESS) {
    bs->FreePool(record);
    return nullptr;
  }
  return record;
}

void remove_framebuffer_info_table(framebuffer_info_record* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* bs = boot_services();
  bs->InstallConfigurationTable(&framebuffer_info_table_guid, nullptr);
  bs->FreePool(record);
}
