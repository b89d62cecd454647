// SPDX-License-Identifier: BSD-2-Clause
// Waiting for a key on the firmware console, bounded by a timer.
#pragma once
#include "uefi/efi.h"

extern "C" {

// EFI_SUCCESS with the key read, EFI_TIMEOUT when the time-out came first,
// EFI_UNSUPPORTED without console input, else the failing call's status.
EFI_STATUS wait_keypress_or_timeout(UINT32 microseconds, EFI_INPUT_KEY* key);
}
