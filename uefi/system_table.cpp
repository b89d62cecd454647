// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/system_table.h"

EFI_SYSTEM_TABLE* saved_system_table = nullptr;

VOID* configuration_table_by_guid(EFI_GUID guid) {
  const EFI_CONFIGURATION_TABLE* tables = saved_system_table->ConfigurationTable;
  for (UINTN i = 0; i < saved_system_table->NumberOfTableEntries; ++i)
    if (efi_guid_equal(tables[i].VendorGuid, guid)) return tables[i].VendorTable;
  return nullptr;
}
