#include "uefi/tree_sources.h"

// No file loading yet: as if no file were named.
EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL*, const CHAR16*, int, uint32_t,
                             uint32_t* address, uint32_t* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  *address = 0;
  *size = 0;
  return EFI_SUCCESS;
}
