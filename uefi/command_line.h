// SPDX-License-Identifier: BSD-2-Clause
// The kernel command line under UEFI: the first line of the image's UTF-16
// load options as UTF-8, below 1024 bytes.
#pragma once
#include <stdint.h>

#include "uefi/efi.h"

extern "C" {

// Returns the NUL-terminated UTF-8 text of the load options up to their
// first NUL or line feed, in pool memory that the caller releases, and its
// buffer size (at least 1) in *cmdline_size. A line that reaches 1024 bytes
// is cut before its last white space outside double quotes, with an error
// message. Null when the pool allocation fails (*cmdline_size untouched).
char* command_line_from_load_options(EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                     int32_t* cmdline_size);
}
