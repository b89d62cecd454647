// SPDX-License-Identifier: BSD-2-Clause
// The .xz container around the LZMA2 data: stream header, blocks, index and
// stream footer, all decoded in one pass over a buffer holding the stream.
#include "runtime/byte_order.h"
#include "xz/block_output.h"
#include "xz/container_format.h"
#include "xz/lzma2_decoder.h"
#include "xz/xz.h"

// Parses an .xz stream front to back: the stream header fixes the check type, each block is
// decoded straight into the output, and the index and footer are then held against what the blocks
// produced. A stream_decoder lives for a single xz_dec_run call and moves its own copies of the
// buffer positions, which go back to the caller only on XZ_STREAM_END. Its steps must run in file
// order, because each starts where the last one left ip_. Within them XZ_OK means carry on, and
// any other result ends the run. The LZMA2 state and the block output helper sit in the
// heap-allocated xz_dec, outside the decoder object.
struct xz_dec {
  xz::lzma2_state lzma2;
  xz::block_output output;
};

namespace xz {
namespace {

constexpr size_t max_filters = 2;  // the ARM converter and LZMA2

// A variable-length integer from in[pos, end): 7 bits a byte, low first, at
// most 9 bytes, no superfluous zero byte at the end. XZ_BUF_ERROR when it
// runs past end.
xz_ret read_vli(const uint8_t* in, size_t& pos, size_t end, uint64_t& value) {
  size_t n = 0;
  for (;;) {
    if (pos + n >= end) return XZ_BUF_ERROR;
    const uint8_t b = in[pos + n++];
    if ((b & 0x80) == 0) {
      // A lone zero byte is the value 0, but 0x80 0x00 is refused as an overlong form of it.
      if (b == 0 && n > 1) return XZ_DATA_ERROR;
      break;
    }
    if (n == max_vli_bytes) return XZ_DATA_ERROR;
  }
  // Assembled from the last byte down: fixed shifts only.
  uint64_t v = 0;
  // E5 8E 26 gives 0x26 = 38, then 38 * 128 + 14 = 4878, then 4878 * 128 + 101 = 624485. Nine
  // bytes fill 63 bits, so v cannot overflow.
  for (size_t i = n; i-- > 0;) v = (v << 7) | (in[pos + i] & 0x7F);
  pos += n;
  value = v;
  return XZ_OK;
}

// What the blocks produced and what the index records: both must agree.
struct size_summary {
  uint64_t count = 0;
  uint64_t unpadded = 0;
  uint64_t uncompressed = 0;
  uint32_t crc = 0;  // over every (unpadded, uncompressed) pair, in order

  void add(uint64_t unpadded_size, uint64_t uncompressed_size) {
    ++count;
    unpadded += unpadded_size;
    uncompressed += uncompressed_size;
    uint8_t pair[16];
    for (int i = 0; i < 8; ++i) {
      pair[i] = static_cast<uint8_t>(unpadded_size);
      pair[8 + i] = static_cast<uint8_t>(uncompressed_size);
      unpadded_size >>= 8;
      uncompressed_size >>= 8;
    }
    crc = xz_crc32(pair, sizeof pair, crc);
  }

  bool operator==(const size_summary&) const = default;
};

class stream_decoder {
 public:
  stream_decoder(lzma2_state& lzma2, const block_output& output, const xz_buf& b)
      : lzma2_(lzma2), output_(output), in_(b.in), in_size_(b.in_size), ip_(b.in_pos), out_(b.out),
        out_size_(b.out_size), op_(b.out_pos) {}

  // A stream without blocks is valid: the loop breaks at once and the index must then record a
  // count of 0.
  xz_ret run() {
    xz_ret ret = stream_header();
    while (ret == XZ_OK) {
      if (ip_ >= in_size_) return XZ_BUF_ERROR;
      if (in_[ip_] == index_indicator) break;
      ret = block();
    }
    if (ret != XZ_OK) return ret;
    size_t index_size = 0;
    ret = index(index_size);
    if (ret != XZ_OK) return ret;
    return stream_footer(index_size);
  }

  size_t in_pos() const { return ip_; }
  size_t out_pos() const { return op_; }

 private:
  // Relies on ip_ <= in_size_, otherwise the subtraction wraps. xz_dec_run checks this at the
  // start, and ip_ advances only over bytes known to be present.
  size_t in_left() const { return in_size_ - ip_; }

  xz_ret stream_header() {
    // Compares whatever part of the magic is present, so short input that is not .xz gives
    // XZ_FORMAT_ERROR, while a truncated but matching start gives XZ_BUF_ERROR.
    const size_t have = in_left() < magic_size ? in_left() : magic_size;
    for (size_t i = 0; i < have; ++i)
      if (in_[ip_ + i] != stream_magic[i]) return XZ_FORMAT_ERROR;
    if (in_left() < stream_header_size) return XZ_BUF_ERROR;
    const uint8_t* h = in_ + ip_;
    // The CRC comes before the flags are interpreted, so a damaged header is a data error and not
    // an unsupported option.
    if (xz_crc32(h + magic_size, 2, 0) != read_le32(h + magic_size + 2)) return XZ_DATA_ERROR;
    flags_[0] = h[magic_size];
    flags_[1] = h[magic_size + 1];
    check_ = flags_[1] & check_type_mask;
    if (flags_[0] != 0 || flags_[1] != check_) return XZ_OPTIONS_ERROR;  // reserved bits
    if (check_ != check_none && check_ != check_crc32) return XZ_OPTIONS_ERROR;
    ip_ += stream_header_size;
    return XZ_OK;
  }

  size_t check_size() const { return check_ == check_crc32 ? crc32_size : 0; }

  xz_ret block() {
    // The byte stores the size in units, minus one: 2 means three units. run() has already made
    // sure that it exists and is not the index indicator.
    const size_t header_size = (size_t{in_[ip_]} + 1) * block_header_unit;
    if (in_left() < header_size) return XZ_BUF_ERROR;
    const uint8_t* h = in_ + ip_;
    // Bounds every field read below. A field that runs past it is XZ_DATA_ERROR, not XZ_BUF_ERROR,
    // since the whole header is present and more input would not help.
    const size_t fields_end = header_size - crc32_size;
    if (xz_crc32(h, fields_end, 0) != read_le32(h + fields_end)) return XZ_DATA_ERROR;

    const uint8_t flags = h[1];
    if ((flags & block_reserved_mask) != 0) return XZ_OPTIONS_ERROR;
    const size_t filters = static_cast<size_t>(flags & block_filter_count_mask) + 1;
    if (filters > max_filters) return XZ_OPTIONS_ERROR;
    size_t fp = 2;
    uint64_t declared_packed = 0;
    uint64_t declared_unpacked = 0;
    if ((flags & block_has_packed_size) != 0) {
      if (read_vli(h, fp, fields_end, declared_packed) != XZ_OK || declared_packed == 0)
        return XZ_DATA_ERROR;
    }
    if ((flags & block_has_unpacked_size) != 0) {
      if (read_vli(h, fp, fields_end, declared_unpacked) != XZ_OK) return XZ_DATA_ERROR;
    }
    bool arm = false;
    uint8_t dict_prop = 0;
    // The last filter must be LZMA2, so with a single filter the ARM branch is never entered.
    for (size_t f = 0; f < filters; ++f) {
      uint64_t id = 0;
      uint64_t props_size = 0;
      if (read_vli(h, fp, fields_end, id) != XZ_OK ||
          read_vli(h, fp, fields_end, props_size) != XZ_OK)
        return XZ_DATA_ERROR;
      if (f + 1 < filters) {
        // Only the ARM converter may come before LZMA2, and only without a
        // start offset.
        if (id != filter_arm || props_size != 0) return XZ_OPTIONS_ERROR;
        arm = true;
        continue;
      }
      if (id != filter_lzma2 || props_size != lzma2_props_size) return XZ_OPTIONS_ERROR;
      if (fp >= fields_end) return XZ_DATA_ERROR;
      dict_prop = h[fp++];
      if (dict_prop > lzma2_max_dict_prop) return XZ_OPTIONS_ERROR;
    }
    for (; fp < fields_end; ++fp)
      if (h[fp] != 0) return XZ_OPTIONS_ERROR;

    const size_t block_start = ip_;
    ip_ += header_size;
    const size_t packed_start = ip_;
    const size_t out_start = op_;
    // The dictionary starts at out_[op_], so a block cannot refer back to the output of an earlier
    // one. As an example of the size, property 22 gives 2 << 22, or 8 MiB.
    const xz_ret ret =
        lzma2_decode(lzma2_, lzma2_dict_size(dict_prop), in_, ip_, in_size_, out_, op_, out_size_);
    if (ret != XZ_STREAM_END) return ret;
    const size_t packed = ip_ - packed_start;
    const size_t unpacked = op_ - out_start;
    if ((flags & block_has_packed_size) != 0 && declared_packed != packed) return XZ_DATA_ERROR;
    if ((flags & block_has_unpacked_size) != 0 && declared_unpacked != unpacked)
      return XZ_DATA_ERROR;

    // Padding is counted from the block header: a 12-byte header and 13 packed bytes make 25, so
    // three zero bytes follow.
    while (((ip_ - block_start) & 3) != 0) {
      if (ip_ >= in_size_) return XZ_BUF_ERROR;
      if (in_[ip_++] != 0) return XZ_DATA_ERROR;
    }
    // Runs only once the block is fully decoded, because LZMA2 matches copy from earlier bytes in
    // this same buffer.
    const uint32_t crc =
        output_.finish(out_ + out_start, unpacked, arm, check_ == check_crc32);
    if (in_left() < check_size()) return XZ_BUF_ERROR;
    if (check_ == check_crc32 && crc != read_le32(in_ + ip_)) return XZ_DATA_ERROR;
    ip_ += check_size();
    // The unpadded size covers header, packed data and check but leaves out the padding, and the
    // index records have to use the same measure.
    blocks_.add(header_size + packed + check_size(), unpacked);
    return XZ_OK;
  }

  xz_ret index(size_t& index_size) {
    // start stays on the indicator byte, which counts towards the padding, the CRC and the index
    // size.
    const size_t start = ip_++;  // the indicator byte, already seen
    uint64_t count = 0;
    xz_ret ret = read_vli(in_, ip_, in_size_, count);
    if (ret != XZ_OK) return ret;
    // Checked first: it also bounds the loop below.
    if (count != blocks_.count) return XZ_DATA_ERROR;
    size_summary records;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t unpadded = 0;
      uint64_t uncompressed = 0;
      ret = read_vli(in_, ip_, in_size_, unpadded);
      if (ret == XZ_OK) ret = read_vli(in_, ip_, in_size_, uncompressed);
      if (ret != XZ_OK) return ret;
      records.add(unpadded, uncompressed);
    }
    while (((ip_ - start) & 3) != 0) {
      if (ip_ >= in_size_) return XZ_BUF_ERROR;
      if (in_[ip_++] != 0) return XZ_DATA_ERROR;
    }
    if (in_left() < crc32_size) return XZ_BUF_ERROR;
    if (xz_crc32(in_ + start, ip_ - start, 0) != read_le32(in_ + ip_)) return XZ_DATA_ERROR;
    ip_ += crc32_size;
    if (!(records == blocks_)) return XZ_DATA_ERROR;
    index_size = ip_ - start;
    return XZ_OK;
  }

  xz_ret stream_footer(size_t index_size) {
    if (in_left() < stream_footer_size) return XZ_BUF_ERROR;
    const uint8_t* f = in_ + ip_;
    // Footer layout: CRC in bytes 0 to 3, backward size in 4 to 7, stream flags in 8 and 9, magic
    // in 10 and 11. The CRC covers bytes 4 to 9 only.
    if (f[10] != footer_magic[0] || f[11] != footer_magic[1]) return XZ_DATA_ERROR;
    if (xz_crc32(f + 4, 6, 0) != read_le32(f)) return XZ_DATA_ERROR;
    // Backward size: the index size in 4-byte units, minus one.
    if ((uint64_t{read_le32(f + 4)} + 1) * 4 != index_size) return XZ_DATA_ERROR;
    // The footer repeats the header's flags, and the two copies must agree.
    if (f[8] != flags_[0] || f[9] != flags_[1]) return XZ_DATA_ERROR;
    ip_ += stream_footer_size;
    return XZ_STREAM_END;
  }

  lzma2_state& lzma2_;
  const block_output& output_;
  const uint8_t* in_;
  size_t in_size_;
  size_t ip_;
  uint8_t* out_;
  size_t out_size_;
  size_t op_;
  uint8_t flags_[2] = {};
  uint8_t check_ = 0;
  // Grows by one entry per block that passed its checks; index() compares its own records with it.
  size_summary blocks_;
};

}  // namespace
}  // namespace xz

extern "C" {

struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t) {
  if (mode != XZ_SINGLE) return nullptr;
  // A null from heap_alloc passes straight to the caller. No constructor runs on the block;
  // xz_dec_run sets up output on each call.
  return static_cast<xz_dec*>(heap_alloc(static_cast<int32_t>(sizeof(xz_dec))));
}

enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b) {
  // A position equal to its size is allowed and means an empty range.
  if (b->in_pos > b->in_size || b->out_pos > b->out_size) return XZ_BUF_ERROR;
  s->output.init();
  xz::stream_decoder d(s->lzma2, s->output, *b);
  const xz_ret ret = d.run();
  if (ret == XZ_STREAM_END) {
    b->in_pos = d.in_pos();
    b->out_pos = d.out_pos();
  }
  return ret;
}

void xz_dec_end(struct xz_dec* s) {
  if (s != nullptr) heap_release(s);
}

}
