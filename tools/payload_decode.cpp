// SPDX-License-Identifier: BSD-2-Clause
#include "tools/payload_decode.h"

#include <string>
#include <vector>

#include "decompress/heap.h"
#include "runtime/alignment.h"
#include "runtime/byte_order.h"
#include "startup/boot_constants.h"
#include "xz/container_format.h"
#include "xz/xz.h"

namespace boot_tools {
namespace {

// The smallest block the container allows: an 8-byte header and the check.
constexpr uint64_t least_block_size = 8 + xz::crc32_size;

struct decoder_run {
  xz_ret result;
  size_t in_pos;
  size_t out_pos;
};

// One single-call decode, its state in a fresh heap of the image's 64 KB,
// as the start-up path gives it.
decoder_run run_decoder(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  std::vector<uint8_t> heap(BOOT_HEAP_SIZE);
  heap_base = reinterpret_cast<uintptr_t>(heap.data());
  heap_limit = heap_base + heap.size();
  heap_next = 0;
  heap_live_count = 0;
  xz_dec* state = xz_dec_init(XZ_SINGLE, 0);
  if (state == nullptr) return {XZ_MEM_ERROR, 0, 0};
  xz_buf buf = {input.data(), 0, input.size(), out.data(), 0, out.size()};
  const xz_ret result = xz_dec_run(state, &buf);
  xz_dec_end(state);
  return {result, buf.in_pos, buf.out_pos};
}

// A block's stored check and the part of the kernel that it covers.
struct block_check {
  size_t at;  // in the stream
  size_t out_start;
  size_t out_size;
};

// None when the index does not fit the stream and the output.
std::optional<std::vector<block_check>> block_checks(const payload_place& place) {
  std::vector<block_check> checks;
  uint64_t at = xz::stream_header_size;
  uint64_t out = 0;
  for (const auto& block : place.blocks) {
    if (block.unpadded_size < least_block_size) return std::nullopt;
    const uint64_t padded = round_up_pow2(block.unpadded_size, uint64_t{4});
    if (at + padded > place.end - place.start || out + block.uncompressed_size > place.size_word) return std::nullopt;
    checks.push_back({static_cast<size_t>(at + padded - xz::crc32_size), static_cast<size_t>(out),
                      static_cast<size_t>(block.uncompressed_size)});
    at += padded;
    out += block.uncompressed_size;
  }
  return checks;
}

// The decoder rejects a stream as corrupt both when its data is broken and
// when the data is whole but a block's stored CRC32 differs from the
// decoded block's. To tell the two apart, a copy of the stream gets each
// block's check rewritten to the CRC32 of what the decoder left in that
// block's part of the output, and is decoded again, until the decoder takes
// it or nothing changes: it can take the copy only if every block decoded
// whole. Returns the failure that names the blocks whose checks fail, or
// none when the data itself is corrupt.
std::optional<layout_failure> failed_check(std::span<const uint8_t> input, const payload_place& place,
                                           std::vector<uint8_t>& out) {
  const auto checks = block_checks(place);
  if (place.check != xz::check_crc32 || !checks) return std::nullopt;
  std::vector<uint8_t> copy(input.begin(), input.end());
  for (size_t round = 0; round <= checks->size(); ++round) {
    bool changed = false;
    for (const auto& c : *checks) {
      const uint32_t crc = xz_crc32(out.data() + c.out_start, c.out_size, 0);
      if (read_le32(copy.data() + c.at) == crc) continue;
      for (unsigned i = 0; i < xz::crc32_size; ++i) copy[c.at + i] = static_cast<uint8_t>(crc >> (8 * i));
      changed = true;
    }
    if (!changed) return std::nullopt;
    if (run_decoder(copy, out).result != XZ_STREAM_END) continue;
    for (size_t i = 0; i < checks->size(); ++i) {
      const auto& c = (*checks)[i];
      const uint32_t stored = read_le32(input.data() + c.at);
      const uint32_t decoded = read_le32(copy.data() + c.at);
      if (stored == decoded) continue;
      const std::string block =
          checks->size() > 1 ? "block " + std::to_string(i) + " of the kernel" : std::string("the kernel");
      return layout_failure{"decode.check", block + " decodes whole but fails the stream's integrity check: its "
                                            "CRC32 is " + hex(decoded) + ", the check at " +
                                            hex(place.start + c.at) + " holds " + hex(stored)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string rejection(xz_ret result, const payload_place& place) {
  switch (result) {
    case XZ_MEM_ERROR:
      return "the decoder's state does not fit the image's " + hex(BOOT_HEAP_SIZE) + "-byte decompression heap";
    case XZ_FORMAT_ERROR: return "no XZ stream header at " + hex(place.start);
    case XZ_OPTIONS_ERROR:
      return "the XZ stream uses settings that the image's decoder does not take (it takes LZMA2, optionally "
             "after the ARM branch converter, and the integrity checks none and CRC32)";
    case XZ_BUF_ERROR:
      return "the XZ stream ends early or decodes to more than the size word's " + hex(place.size_word) + " bytes";
    default: return "the XZ stream is corrupt: the image's decoder rejects its data";
  }
}

} // namespace

payload_decode decode_payload(std::span<const uint8_t> image, const payload_place& place) {
  xz_crc32_init();
  // As at boot: the input runs on over the size word, the output holds the
  // size word's bytes and no more.
  const auto input = image.subspan(place.start, place.end + 4 - place.start);
  std::vector<uint8_t> out(place.size_word);
  const decoder_run run = run_decoder(input, out);
  payload_decode decoded;
  if (run.result == XZ_DATA_ERROR) {
    decoded.failure = failed_check(input, place, out);
    if (decoded.failure) return decoded;
  }
  if (run.result != XZ_STREAM_END) {
    decoded.failure = layout_failure{"decode.stream", rejection(run.result, place)};
    return decoded;
  }
  decoded.decoded_size = static_cast<uint32_t>(run.out_pos);
  if (run.in_pos != place.end - place.start)
    decoded.failure = layout_failure{"decode.stream", "the XZ stream ends at " + hex(place.start + run.in_pos) +
                                                          ", not at the size word at " + hex(place.end)};
  else if (run.out_pos != place.size_word)
    decoded.failure = layout_failure{"decode.size", "the XZ stream decodes to " + hex(run.out_pos) +
                                                        " bytes, but the size word says " + hex(place.size_word)};
  return decoded;
}

} // namespace boot_tools
