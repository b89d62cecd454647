// SPDX-License-Identifier: BSD-2-Clause
#include "decompress/xz_decode_buffer.h"

namespace {
// Runs one whole decode in a single xz_dec_run call and reduces its result to 0 or -1.
// xz_result_message picks the text, and its null is what xz_decode_buffer takes as success.
const char out_of_memory[] = "XZ decompressor ran out of memory";
const char wrong_magic[] = "Input is not in the XZ format (wrong magic bytes)";
const char unsupported[] =
    "Input was encoded with settings that are not supported by this XZ decoder";
const char corrupt[] = "XZ-compressed data is corrupt";
const char decoder_bug[] = "Bug in the XZ decompressor";
}  // namespace

extern "C" {

const char* xz_result_message(enum xz_ret result) {
  switch (result) {
    case XZ_STREAM_END: return nullptr;
    case XZ_MEM_ERROR: return out_of_memory;
    case XZ_FORMAT_ERROR: return wrong_magic;
    case XZ_OPTIONS_ERROR: return unsupported;
    case XZ_DATA_ERROR:
    // In single-call mode this also covers input that ends early and output that does not fit
    // out_len.
    case XZ_BUF_ERROR: return corrupt;
    default: return decoder_bug;  // XZ_OK and results single-call mode never gives
  }
}

int xz_decode_buffer(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                     void (*error)(const char* message)) {
  xz_crc32_init();
  struct xz_dec* state = xz_dec_init(XZ_SINGLE, 0);
  if (state == nullptr) {
    error(out_of_memory);
    return -1;
  }
  struct xz_buf buf = {in, 0, in_len, out, 0, out_len};
  const enum xz_ret result = xz_dec_run(state, &buf);
  // Released before error is called, because a callback such as fatal_halt never returns.
  xz_dec_end(state);
  const char* message = xz_result_message(result);
  if (message == nullptr) return 0;
  error(message);
  return -1;
}

}
