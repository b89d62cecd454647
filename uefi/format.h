// SPDX-License-Identifier: BSD-2-Clause
// Bounded formatter of the stub: printf-style text into a fixed buffer, with
// UTF-16 arguments (%ls, %lc) written as UTF-8. It never stores at or past
// the size, terminates the text whenever the size is not 0 and returns the
// length that the whole output would have had, so a result of size or more
// means truncation. No floating point and no division.
//
// Differences from ISO C that callers rely on: l means 32 bits (like no
// qualifier) and ll 64 bits; %p prints a 32-bit value as at least 8 lower-case
// hex digits ('#' adds "0x"); a conversion character other than c s d i u o x
// X p ends the whole output there.
#pragma once
#include <stdarg.h>
#include <stdint.h>

extern "C" {

int32_t format_va(char* buf, uint32_t size, const char* fmt, va_list args);
int32_t format_buffer(char* buf, uint32_t size, const char* fmt, ...);

// Reads a width or precision at *cursor: a run of decimal digits, or '*' for
// the next int argument; anything else gives 0 and leaves the cursor.
int32_t read_format_number(const char** cursor, va_list* args);

// Writes x mod 10000 as four digits into the four bytes before end and
// returns x / 10000; exact for x below 1128869999.
uint32_t split_four_digits(char* end, uint32_t x);

// Writes r (below 10000) as four digits, leading zeros included, into the
// four bytes before end.
void write_four_digits(char* end, uint32_t r);
}
