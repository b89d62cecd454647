// SPDX-License-Identifier: BSD-2-Clause
// The stack-protector guard that Debian's libfdt is built to check. Its code
// reads the guard through the global offset table, which is why the table is
// corrected before the first libfdt call on either entry.
#include <stdint.h>

#include "decompress/fatal_halt.h"

#if defined(BOOT_IMAGE)
extern "C" {

// Any value serves: nothing here defends against an attacker, the check only
// catches a smashed frame.
uintptr_t __stack_chk_guard = 0x5eb1c0deu;

[[noreturn]] void __stack_chk_fail() { fatal_halt("stack-protector: the wrapper's stack is corrupted"); }

}
#endif
