// Framebuffer information table: the 64-byte record that tells the kernel
// where the graphics console's framebuffer lies, published as a
// configuration table.
#pragma once
#include "uefi/efi.h"

extern "C" {

constexpr uint32_t framebuffer_info_record_size = 64;

struct framebuffer_info_record {
  uint8_t bytes[framebuffer_info_record_size];
};

extern EFI_GUID framebuffer_info_table_guid;

// A zeroed record, installed; null when that fails (nothing left behind).
framebuffer_info_record* create_framebuffer_info_table();

// Uninstalls and frees the record; null does nothing.
void remove_framebuffer_info_table(framebuffer_info_record* record);
}
