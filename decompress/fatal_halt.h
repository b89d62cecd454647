// SPDX-License-Identifier: BSD-2-Clause
// The end of every unrecoverable failure in the image: the message goes to
// the character output, which discards it, and the processor spins forever.
#pragma once
#include "decompress/offset_table_symbol.h"

extern "C" {

// The decompressor passes its address as the error callback.
[[noreturn]] OFFSET_TABLE_SYMBOL void fatal_halt(const char* message);

#if defined(BOOT_HOST_TEST)
// Host tests cannot spin: there fatal_halt ends in this hook, which the test
// support library implements by throwing (see tests/support/halt.h).
[[noreturn]] void boot_host_halted(const char* message);
#endif
}
