// SPDX-License-Identifier: BSD-2-Clause
// Random seed table: fresh bytes from the firmware's generator for the kernel.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Publishes the seed; the boot goes on whatever the result.
EFI_STATUS install_random_seed_table();
}
