// SPDX-License-Identifier: BSD-2-Clause
// Differential fuzzing of the LZMA2 layer alone, where no CRC32 stands in the
// way of mutations: raw LZMA2 chunks (optionally followed by the ARM branch
// converter) decoded here and by liblzma's raw decoder must agree on success,
// bytes used and bytes produced. Option byte first: bit 0 the ARM converter,
// the rest picks the dictionary property (up to 8 MiB).
#include <lzma.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "xz/arm_branch_filter.h"
#include "xz/lzma2_decoder.h"

namespace {

constexpr size_t out_limit = 1 << 20;
constexpr uint8_t max_fuzz_dict_prop = 22;

void require(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool arm = (data[0] & 1) != 0;
  const uint8_t dict_prop = static_cast<uint8_t>((data[0] >> 1) % (max_fuzz_dict_prop + 1));
  ++data;
  --size;
  std::unique_ptr<uint8_t[]> in(new uint8_t[size]);
  if (size != 0) memcpy(in.get(), data, size);

  static xz::lzma2_state state;
  std::unique_ptr<uint8_t[]> ours(new uint8_t[out_limit]);
  size_t in_pos = 0;
  size_t out_pos = 0;
  const xz_ret ret = xz::lzma2_decode(state, xz::lzma2_dict_size(dict_prop), in.get(), in_pos, size,
                                      ours.get(), out_pos, out_limit);
  if (ret == XZ_STREAM_END && arm) xz::arm_branch_decode(ours.get(), out_pos, 0);

  lzma_options_lzma opt{};
  opt.dict_size = xz::lzma2_dict_size(dict_prop);
  lzma_filter filters[3];
  int n = 0;
  if (arm) filters[n++] = {LZMA_FILTER_ARM, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA2, &opt};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  std::unique_ptr<uint8_t[]> theirs(new uint8_t[out_limit]);
  size_t lin_pos = 0;
  size_t lout_pos = 0;
  const lzma_ret lret = lzma_raw_buffer_decode(filters, nullptr, in.get(), &lin_pos, size,
                                               theirs.get(), &lout_pos, out_limit);

  require((ret == XZ_STREAM_END) == (lret == LZMA_OK));
  if (ret == XZ_STREAM_END) {
    require(in_pos == lin_pos && out_pos == lout_pos);
    require(memcmp(ours.get(), theirs.get(), out_pos) == 0);
  }
  return 0;
}
