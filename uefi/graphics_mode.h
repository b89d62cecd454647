// Graphics mode selection: picks a graphics output, sets the requested mode
// and fills the framebuffer record from it.
#pragma once
#include "uefi/efi.h"
#include "uefi/framebuffer_info.h"

extern "C" {

// size: the byte count of the main flow's LocateHandle size query.
EFI_STATUS configure_framebuffer(framebuffer_info_record* record, const EFI_GUID* protocol,
                                 UINTN size);
}
