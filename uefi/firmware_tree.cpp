// SPDX-License-Identifier: BSD-2-Clause
// The device tree that the firmware publishes as a configuration table; it
// is used where the firmware placed it. A structure block that libfdt could
// not walk to its end makes it as invalid as a bad header.
#include <libfdt.h>

#include "runtime/tree_structure_walk.h"
#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/system_table.h"
#include "uefi/firmware_tree.h"

uint32_t dtb_from_config_table(uint32_t* size) {
  const void* tree = configuration_table_by_guid(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) return 0;
  if (fdt_check_header(tree) != 0 || !tree_structure_walkable(tree)) {
    print_message(MESSAGE_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return 0;
  }
  *size = fdt_totalsize(tree);
  return physical_address(tree);
}
