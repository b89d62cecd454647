// SPDX-License-Identifier: BSD-2-Clause
// Differential fuzzing of the XZ decoder against liblzma. Whatever liblzma
// decodes under the decoder's restrictions (checks none or CRC32, blocks of
// LZMA2 alone or after the ARM converter without a start offset) must decode
// here to the same bytes, and what this decoder accepts liblzma must accept
// too. Input and output are exact-size allocations, so any access outside
// them is a sanitizer report.
#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decompress/heap.h"
#include "xz/container_format.h"
#include "xz/xz.h"

namespace {

constexpr size_t out_limit = 1 << 20;
constexpr uint64_t liblzma_memlimit = 128u << 20;
using xz::stream_header_size;

alignas(8) uint8_t heap_arena[0x10000];

void require(bool ok) {
  if (!ok) abort();
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Lets mutations of the stream and first block header get past their CRC32s.
void fix_header_crcs(uint8_t* in, size_t size) {
  if (size >= stream_header_size) put_le32(in + 8, lzma_crc32(in + 6, 2, 0));
  if (size > stream_header_size && in[stream_header_size] != 0) {
    const size_t header = (in[stream_header_size] + 1u) * 4;
    if (size - stream_header_size >= header)
      put_le32(in + stream_header_size + header - 4,
               lzma_crc32(in + stream_header_size, header - 4, 0));
  }
}

// Whether a stream liblzma decoded (ending at `end`) stays within what this
// decoder supports.
bool within_restrictions(const uint8_t* in, size_t end) {
  lzma_stream_flags header, footer;
  if (lzma_stream_header_decode(&header, in) != LZMA_OK) return false;
  if (header.check != LZMA_CHECK_NONE && header.check != LZMA_CHECK_CRC32) return false;
  if (lzma_stream_footer_decode(&footer, in + end - 12) != LZMA_OK) return false;
  const size_t index_start = end - 12 - footer.backward_size;
  lzma_index* index = nullptr;
  uint64_t memlimit = UINT64_MAX;
  size_t pos = 0;
  if (lzma_index_buffer_decode(&index, &memlimit, nullptr, in + index_start, &pos,
                               footer.backward_size) != LZMA_OK)
    return false;
  bool ok = true;
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  while (ok && !lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    const uint8_t* h = in + iter.block.compressed_file_offset;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 1;
    block.check = header.check;
    block.filters = filters;
    block.header_size = lzma_block_header_size_decode(h[0]);
    if (lzma_block_header_decode(&block, nullptr, h) != LZMA_OK) {
      ok = false;
      break;
    }
    int n = 0;
    while (filters[n].id != LZMA_VLI_UNKNOWN) ++n;
    if (n == 2) ok = filters[0].id == LZMA_FILTER_ARM && filters[0].options == nullptr;
    else ok = n == 1;
    ok = ok && filters[n - 1].id == LZMA_FILTER_LZMA2 &&
         static_cast<lzma_options_lzma*>(filters[n - 1].options)->dict_size <= (3u << 30);
    for (int i = 0; i < n; ++i) free(filters[i].options);
  }
  lzma_index_end(index, nullptr);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool fix_crcs = (data[0] & 1) != 0;
  ++data;
  --size;
  std::unique_ptr<uint8_t[]> in(new uint8_t[size]);
  if (size != 0) memcpy(in.get(), data, size);
  if (fix_crcs) fix_header_crcs(in.get(), size);

  static bool crc_ready = false;
  if (!crc_ready) {
    xz_crc32_init();
    crc_ready = true;
  }
  heap_base = reinterpret_cast<uintptr_t>(heap_arena);
  heap_limit = heap_base + sizeof heap_arena;
  heap_next = 0;
  heap_live_count = 0;

  std::unique_ptr<uint8_t[]> ours(new uint8_t[out_limit]);
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  require(s != nullptr);
  xz_buf b{in.get(), 0, size, ours.get(), 0, out_limit};
  const xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  require(heap_live_count == 0);

  std::unique_ptr<uint8_t[]> theirs(new uint8_t[out_limit]);
  uint64_t memlimit = liblzma_memlimit;
  size_t in_pos = 0;
  size_t out_pos = 0;
  const lzma_ret lret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.get(), &in_pos, size,
                                                  theirs.get(), &out_pos, out_limit);
  if (lret == LZMA_MEMLIMIT_ERROR) return 0;  // dictionaries too large to compare

  if (ret == XZ_STREAM_END) {
    require(lret == LZMA_OK);
    require(b.in_pos == in_pos && b.out_pos == out_pos);
    require(memcmp(ours.get(), theirs.get(), out_pos) == 0);
  } else if (lret == LZMA_OK) {
    require(!within_restrictions(in.get(), in_pos));
  }
  return 0;
}
