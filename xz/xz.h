// SPDX-License-Identifier: BSD-2-Clause
// Single-call XZ decoder: one .xz stream with integrity check none or CRC32,
// blocks filtered by LZMA2, optionally after the ARM branch converter. The
// output buffer is the LZMA2 dictionary, so the decoder needs no dictionary
// memory; its state comes from the heap hooks below.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum xz_mode {
  XZ_SINGLE,    // the whole stream in one buffer, the whole output in another
  XZ_PREALLOC,  // multi-call modes: not built; xz_dec_init refuses them
  XZ_DYNALLOC
};

enum xz_ret {
  XZ_OK = 0,
  XZ_STREAM_END = 1,
  XZ_UNSUPPORTED_CHECK = 2,
  XZ_MEM_ERROR = 3,
  XZ_MEMLIMIT_ERROR = 4,
  XZ_FORMAT_ERROR = 5,
  XZ_OPTIONS_ERROR = 6,
  XZ_DATA_ERROR = 7,
  XZ_BUF_ERROR = 8
};

struct xz_buf {
  const uint8_t* in;
  size_t in_pos;
  size_t in_size;
  uint8_t* out;
  size_t out_pos;
  size_t out_size;
};

struct xz_dec;

// Null when the mode is not XZ_SINGLE or the heap is exhausted. dict_max has
// no effect in single-call mode.
struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max);

// Decodes one stream from in[in_pos, in_size) into out[out_pos, out_size).
// XZ_STREAM_END: the footer matched the index; in_pos is just past the footer
// (later bytes are not read) and out_pos past the last byte written. On any
// other result in_pos and out_pos are unchanged and the output area holds
// partial data. Never reads or writes outside the two ranges.
enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b);

// Releases the state (null is allowed).
void xz_dec_end(struct xz_dec* s);

// The decoder's only source of memory, provided by the program that links it
// (the image's is the decompression heap, decompress/heap.cpp). heap_alloc
// returns a 4-byte aligned block of size bytes or null; heap_release gets
// back every block that heap_alloc handed out.
void* heap_alloc(int32_t size);
void heap_release(void* block);

// Reflected CRC-32 (IEEE 802.3) table, filled at run time by xz_crc32_init;
// every decode relies on it being filled.
extern uint32_t xz_crc32_table[256];
void xz_crc32_init(void);

// CRC-32 of buf, continuing from crc (0 for a fresh start).
uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc);

#ifdef __cplusplus
}
#endif
