// SPDX-License-Identifier: BSD-2-Clause
// Subsystem 1's only text output. No device is attached to it: it takes one
// byte at a time and discards it, so the image runs silently on both roads.
#pragma once

extern "C" {
void putc_discard(char c);
}

// Writes a NUL-terminated text byte by byte (the NUL itself is not written).
void puts_discard(const char* text);
