// SPDX-License-Identifier: BSD-2-Clause
// Runs the decoder over fenced buffers with the decompression heap set up as
// in the image (64 KB), and records what the decode took from the heap.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "decompress/heap.h"
#include "tests/support/xz_streams.h"
#include "xz/xz.h"

namespace boot_test {

// The decoder's state budget in bytes.
constexpr std::size_t xz_state_budget = 29720;
constexpr std::size_t decompression_heap_size = 0x10000;

struct xz_decode_result {
  xz_ret ret = XZ_OK;
  xz_bytes out;           // the bytes out_pos covers on XZ_STREAM_END
  std::size_t in_pos = 0;
  std::size_t state_bytes = 0;  // heap taken by the decoder
  int live_after_end = -1;      // heap allocations left after xz_dec_end
};

class xz_heap {
 public:
  xz_heap() { reset(); }
  void reset() {
    heap_base = reinterpret_cast<uintptr_t>(arena_);
    heap_limit = heap_base + sizeof arena_;
    heap_next = 0;
    heap_live_count = 0;
  }
 private:
  alignas(8) std::uint8_t arena_[decompression_heap_size] = {};
};

// Decodes `in` (followed by `trailer`, like the payload size word) into an
// output area of out_size bytes.
inline xz_decode_result xz_decode(const xz_bytes& in, std::size_t out_size,
                                  const xz_bytes& trailer = {}) {
  static xz_heap heap;
  heap.reset();
  xz_crc32_init();
  xz_bytes input = in;
  input.insert(input.end(), trailer.begin(), trailer.end());
  fenced_buffer src(input);
  fenced_buffer dst(out_size);
  xz_decode_result r;
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) {
    r.ret = XZ_MEM_ERROR;
    return r;
  }
  r.state_bytes = heap_next - heap_base;
  xz_buf b{src.data(), 0, src.size(), dst.data(), 0, dst.size()};
  r.ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  r.live_after_end = heap_live_count;
  r.in_pos = b.in_pos;
  r.out = dst.bytes(b.out_pos);
  return r;
}

}  // namespace boot_test
