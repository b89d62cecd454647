// SPDX-License-Identifier: BSD-2-Clause
#include "decompress/fatal_halt.h"

#include "decompress/char_output.h"
#include "runtime/division.h"

extern "C" {

void fatal_halt(const char* message) {
  puts_discard("\n\n");
  puts_discard(message);
  puts_discard("\n\n -- System halted");
#if defined(BOOT_HOST_TEST)
  boot_host_halted(message);
#else
  // One branch to itself: mode, masks, caches and MMU stay as they are.
  for (;;) asm volatile("");
#endif
}

// The division routines' zero-divisor hook (runtime/division.h).
void report_division_by_zero() { fatal_halt("Attempting division by 0!"); }

}
