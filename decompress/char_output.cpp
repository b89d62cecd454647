// SPDX-License-Identifier: BSD-2-Clause
#include "decompress/char_output.h"

// Drops a text byte by byte; an empty text makes no call.
extern "C" void putc_discard(char) {}

void puts_discard(const char* text) {
  while (*text != '\0') putc_discard(*text++);
}
