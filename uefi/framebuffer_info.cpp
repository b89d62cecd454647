#include "uefi/framebuffer_info.h"

#include "uefi/system_table.h"

EFI_GUID framebuffer_info_table_guid = {
    0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};

// No framebuffer description yet: the boot goes on without one.
framebuffer_info_record* create_framebuffer_info_table() { return nullptr; }

void remove_framebuffer_info_table(framebuffer_info_record* record) {
  if (record == nullptr) return;
  EFI_BOOT_SERVICES* bs = boot_services();
  bs->InstallConfigurationTable(&framebuffer_info_table_guid, nullptr);
  bs->FreePool(record);
}
