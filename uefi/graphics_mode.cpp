#include "uefi/graphics_mode.h"

// No mode selection yet: the caller removes the record again.
EFI_STATUS configure_framebuffer(framebuffer_info_record*, const EFI_GUID*, UINTN) {
  return EFI_UNSUPPORTED;
}
