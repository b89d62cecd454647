// Where the kernel's device tree comes from: "dtb=" files (only with Secure
// Boot off), the firmware's own tree, or none (an empty tree is built).
#pragma once
#include "uefi/efi.h"

extern "C" {

enum : int {
  secure_boot_unknown = 1,
  secure_boot_disabled = 2,
  secure_boot_enabled = 3,
};

// 1 unknown, 2 disabled, 3 enabled.
int determine_secure_boot_state();

// Joins every file named by prefix in the load options into one buffer at
// or below limit. On success *address is 0 when no file was named.
EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             int prefix_bytes, uint32_t limit, uint32_t* address,
                             uint32_t* size);

// The firmware's tree when it has a valid header (its size to *size), else 0.
uint32_t dtb_from_config_table(uint32_t* size);
}
