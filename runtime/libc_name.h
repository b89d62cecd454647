// SPDX-License-Identifier: BSD-2-Clause
// The image's own C library and run-time ABI routines carry their standard
// names in the image. Host and armhf test programs also link the C library
// and the compiler's run-time library, so there the same code is built under
// a prefix (boot_memcpy, boot___aeabi_uidiv, ...) and tested against them.
#pragma once

#if defined(BOOT_IMAGE)
#define BOOT_LIBC_NAME(name) name
#else
#define BOOT_LIBC_NAME(name) boot_##name
#endif
