// Every declaration of the stub is hidden in the image: the stub runs before
// the global offset table is corrected, so its variables must be reached
// relative to the program counter, never through the table. Host test builds
// keep default visibility (they link against shared C++ libraries).
#pragma once

#if defined(BOOT_IMAGE)
#pragma GCC visibility push(hidden)
#endif
