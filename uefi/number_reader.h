// SPDX-License-Identifier: BSD-2-Clause
// The stub's number reader. Unlike strtoull it takes no sign and skips no
// white space, and base 0 treats a "0x" prefix as hexadecimal only when a
// hexadecimal digit follows it.
#pragma once
#include <stdint.h>

extern "C" {

// Reads digits of base (0 picks 16 for "0x"/"0X" and a hex digit, 8 for a
// leading '0', else 10; 16 skips a leading "0x"/"0X" whatever follows).
// Accumulates modulo 2^64. *end, when end is not null, receives the first
// byte not taken; with no digit that is the start (after a skipped prefix).
uint64_t string_to_u64(const char* text, const char** end, uint32_t base);
}
