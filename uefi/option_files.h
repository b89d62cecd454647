// SPDX-License-Identifier: BSD-2-Clause
// Files named in the load options, read from the image's boot volume.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Joins every file named by prefix in the load options into one buffer at
// or below limit. On success *address is 0 when no file was named.
EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             int prefix_bytes, uint32_t limit, uint32_t* address,
                             uint32_t* size);
}
