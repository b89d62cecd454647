// SPDX-License-Identifier: BSD-2-Clause
// Decodes one .xz file once, with the image's decoder or with liblzma, for
// bench/xz_instructions.py: built for armhf and run under qemu-arm, which
// counts the guest instructions between the two window marks, i.e. the
// decode alone (file reading and set-up stay outside).
//
//   xz_decode_driver image|liblzma FILE.xz UNCOMPRESSED_SIZE
//
// The image's decoder runs as the boot runs it, through xz_decode_buffer
// with a 64 KB heap. Prints "decoded N" and exits 0 when the decode gave
// UNCOMPRESSED_SIZE bytes.
#include <lzma.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decompress/heap.h"
#include "decompress/xz_decode_buffer.h"

// Distinct bodies keep the two marks from being folded into one function.
extern "C" {
volatile uint32_t bench_window_state;
[[gnu::noinline]] void bench_window_open() { bench_window_state = 1; }
[[gnu::noinline]] void bench_window_close() { bench_window_state = 2; }
}

namespace {

alignas(8) uint8_t heap_arena[0x10000];
const char* decode_error = nullptr;

void record_error(const char* message) { decode_error = message; }

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return data;
  uint8_t buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

// Bytes produced, or -1.
long decode_image(const std::vector<uint8_t>& in, uint8_t* out, size_t out_size) {
  heap_base = reinterpret_cast<uintptr_t>(heap_arena);
  heap_limit = heap_base + sizeof heap_arena;
  heap_next = 0;
  heap_live_count = 0;
  bench_window_open();
  const int r = xz_decode_buffer(in.data(), static_cast<uint32_t>(in.size()), out,
                                 static_cast<uint32_t>(out_size), record_error);
  bench_window_close();
  if (r != 0) std::fprintf(stderr, "xz_decode_driver: %s\n", decode_error);
  return r == 0 ? static_cast<long>(out_size) : -1;
}

long decode_liblzma(const std::vector<uint8_t>& in, uint8_t* out, size_t out_size) {
  uint64_t memlimit = UINT64_MAX;
  size_t in_pos = 0;
  size_t out_pos = 0;
  bench_window_open();
  const lzma_ret r = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos,
                                               in.size(), out, &out_pos, out_size);
  bench_window_close();
  if (r != LZMA_OK) std::fprintf(stderr, "xz_decode_driver: liblzma returned %d\n", r);
  return r == LZMA_OK ? static_cast<long>(out_pos) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "image") != 0 && std::strcmp(argv[1], "liblzma") != 0)) {
    std::fprintf(stderr, "usage: xz_decode_driver image|liblzma FILE.xz UNCOMPRESSED_SIZE\n");
    return 2;
  }
  const std::vector<uint8_t> in = read_file(argv[2]);
  const size_t size = std::strtoul(argv[3], nullptr, 0);
  if (in.empty()) {
    std::fprintf(stderr, "xz_decode_driver: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> out(size);
  const long n = std::strcmp(argv[1], "image") == 0 ? decode_image(in, out.data(), size)
                                                     : decode_liblzma(in, out.data(), size);
  if (n != static_cast<long>(size)) return 1;
  std::printf("decoded %ld\n", n);
  return 0;
}
