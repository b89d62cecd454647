// SPDX-License-Identifier: BSD-2-Clause
#include "tests/support/halt.h"

#include "decompress/fatal_halt.h"

// Throws the message, so a test regains control at a fatal halt.
extern "C" void boot_host_halted(const char* message) { throw boot_test::halted(message); }
