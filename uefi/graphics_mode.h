// SPDX-License-Identifier: BSD-2-Clause
// Graphics mode selection: picks a graphics output, sets the mode that the
// graphics request asks for and describes the resulting framebuffer.
#pragma once
#include "uefi/efi.h"
#include "uefi/framebuffer_info.h"

extern "C" {

// Chooses the first output whose current mode has a framebuffer and whose
// handle is the console-output device, else the first such output; selects
// and sets the requested mode; fills record from the mode current then.
// size: the byte count of the caller's LocateHandle size query for protocol.
// 0 once the record is filled (requests that cannot be met are reported and
// leave the mode as it was); the status of AllocatePool or LocateHandle, or
// EFI_NOT_FOUND without a usable output (record untouched).
EFI_STATUS configure_framebuffer(framebuffer_info_record* record, const EFI_GUID* protocol,
                                 UINTN size);

// 32 for every format but PixelBitMask; for that the span from the lowest to
// the highest bit set in any of the masks (0 when none is).
uint8_t mode_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks);

// Lowest set bit and number of bits up to the highest set one; 0 and 0 for 0.
void mask_position_size(uint32_t mask, uint8_t* position, uint8_t* size);
}
