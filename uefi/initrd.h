// SPDX-License-Identifier: BSD-2-Clause
// Initrd loading through the firmware's LoadFile2 provider on the initrd
// media device path.
#pragma once
#include "uefi/efi.h"

extern "C" {

// On success size 0 means no initrd, and allocated receives the size the
// pages were taken for (the probed size, at least size): the one to free
// them with. On failure nothing is stored.
EFI_STATUS initrd_via_load_file2(uint32_t* address, uint32_t* size, uint32_t limit,
                                 uint32_t* allocated);
}
