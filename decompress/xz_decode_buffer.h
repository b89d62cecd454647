// SPDX-License-Identifier: BSD-2-Clause
// One single-call XZ decode of the kernel payload, its result turned into 0 or
// a message for the error routine.
#pragma once
#include <stdint.h>

#include "xz/xz.h"

extern "C" {

// Decodes the XZ stream at in (in_len bytes, which may run on past the
// stream's end) into out, writing at most out_len bytes. Returns 0 when the
// stream was decoded; otherwise calls error with a message and returns -1.
// The decoder's memory is back in the heap before error is called.
int xz_decode_buffer(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                     void (*error)(const char* message));

// The message for a result of xz_dec_run; null for XZ_STREAM_END.
const char* xz_result_message(enum xz_ret result);

}
