#include "decompress/fatal_halt.h"

namespace {

const char halt_prefix[] = "\n\n";
const char halt_suffix[] = "\n\n -- System halted";
const char division_message[] = "Attempting division by 0!";

void put_string(const char* s) {
  while (*s != '\0') putc_discard(*s++);
}

} // namespace

extern "C" {

// No device is attached to the character output.
void putc_discard(char) {}

void fatal_halt(const char* message) {
  put_string(halt_prefix);
  put_string(message);
  put_string(halt_suffix);
#if defined(BOOT_HOST_TEST)
  boot_host_halted(message);
#else
  // One branch to itself: mode, masks, caches and MMU stay as they are.
  for (;;) asm volatile("");
#endif
}

void report_division_by_zero() { fatal_halt(division_message); }

}
