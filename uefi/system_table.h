// SPDX-License-Identifier: BSD-2-Clause
// The system table that the firmware passed at entry. Every firmware call of
// the stub goes through it: boot and runtime services, console and the
// configuration table are all reached from here.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Stored first thing at entry, before the signature is checked.
extern EFI_SYSTEM_TABLE* saved_system_table;

// VendorTable of the first configuration table entry whose GUID equals
// guid (all 16 bytes), searching in table order; null when none does.
VOID* configuration_table_by_guid(EFI_GUID guid);

}

inline EFI_BOOT_SERVICES* boot_services() { return saved_system_table->BootServices; }
inline EFI_RUNTIME_SERVICES* runtime_services() { return saved_system_table->RuntimeServices; }
