// SPDX-License-Identifier: BSD-2-Clause
// The PE/COFF entry of the boot image under UEFI and the stub-wide settings
// that the main flow owns.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Start of the virtual window into which the runtime regions are packed.
extern uint64_t runtime_virtual_base;
// 1 when the firmware asks for runtime regions mapped virtual = physical.
extern uint8_t runtime_identity_mapped;

// Memory-reservation table for the kernel: an empty list head.
struct memreserve_header {
  uint32_t size;
  uint32_t count;
  uint64_t next;
};

// Runs the whole boot; returns only when the boot fails.
EFI_STATUS uefi_boot_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table);
}
