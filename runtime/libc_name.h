// The image's own C library routines carry their standard names in the image.
// Host and armhf test programs also link the C library, so there the same
// code is built under a prefix (boot_memcpy, ...) and tested against it.
#pragma once

#if defined(BOOT_IMAGE)
#define BOOT_LIBC_NAME(name) name
#else
#define BOOT_LIBC_NAME(name) boot_##name
#endif
