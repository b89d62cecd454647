// SPDX-License-Identifier: BSD-2-Clause
// The stub's only output channel: UTF-8 text to the firmware console, and
// leveled messages filtered by the message threshold.
//
// A message format may begin with a level marker: the byte 0x01 and a digit
// ('3' error, '4' warning, '6' information, '7' debug). Such a message
// prints, after "EFI stub: ", only when the threshold is above its level;
// 0x01 and 'c' mark a message without level and prefix.
#pragma once
#include <stdint.h>

#include "uefi/efi.h"

// Level markers to put in front of a message text, e.g.
// print_message(MESSAGE_ERROR "ERROR: Failed to parse options\n"). Written as
// separate literals, since "\x013" would be the single byte 0x13.
#define MESSAGE_ERROR "\x01" "3"
#define MESSAGE_WARNING "\x01" "4"
#define MESSAGE_INFO "\x01" "6"
#define MESSAGE_DEBUG "\x01" "7"
#define MESSAGE_NO_LEVEL "\x01" "c"

extern "C" {

// 7 at start; the options set 4 ("quiet") or 10 ("efi=debug"). A negative
// value silences every message.
extern int32_t message_threshold;

// One OutputString call on the system table's ConOut. Without a console the
// text is dropped and EFI_UNSUPPORTED returned.
EFI_STATUS console_output_utf16(const CHAR16* s);

// Converts s to UTF-16 in chunks of at most 127 units, each line feed
// preceded by a carriage return. Bytes that are not valid UTF-8 go out as
// the units of the same value.
void console_print_utf8(const char* s);

// Formats a message into 256 bytes and prints it. Returns 0 when the
// threshold suppresses it, else the formatted length, or -1 when it was cut
// (then "[Message truncated]\n" follows it).
int32_t print_message(const char* fmt, ...);
}
