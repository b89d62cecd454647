// The device tree that the firmware publishes as a configuration table; it
// is used where the firmware placed it.
#include <libfdt.h>

#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/system_table.h"
#include "uefi/tree_sources.h"

namespace {

// GUIDs are kept here, with internal linkage, so that they are reached
// relative to the program counter (the stub runs before the global offset
// table is corrected).
constexpr EFI_GUID dtb_table_guid = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

}  // namespace

uint32_t dtb_from_config_table(uint32_t* size) {
  const void* tree = configuration_table_by_guid(dtb_table_guid);
  if (tree == nullptr) return 0;
  if (fdt_check_header(tree) != 0) {
    print_message(MESSAGE_ERROR "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return 0;
  }
  *size = fdt_totalsize(tree);
  return physical_address(tree);
}
