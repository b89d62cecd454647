#include "uefi/initrd.h"

// No initrd provider yet: the boot goes on without an initrd.
EFI_STATUS initrd_via_load_file2(uint32_t* address, uint32_t* size, uint32_t) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  *address = 0;
  *size = 0;
  return EFI_SUCCESS;
}
