// SPDX-License-Identifier: BSD-2-Clause
// LZMA2 chunk sequences that liblzma's encoder never writes (new properties
// without a dictionary reset, a reset in mid-block, broken control bytes),
// built from raw LZMA2 streams and wrapped in an .xz container here. The
// decoder's verdict must be liblzma's.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/xz_decode_fixture.h"
#include "tests/support/xz_streams.h"
#include "xz/lzma2_decoder.h"

namespace {

using boot_test::xz_bytes;

// Encodes without any container, so the chunks can be joined in orders of the test's choosing and
// wrapped afterwards.
xz_bytes raw_lzma2(const xz_bytes& data, std::uint32_t lc, std::uint32_t lp, std::uint32_t pb) {
  lzma_options_lzma opt{};
  // The preset fills the whole structure, so the individual settings must be assigned after it.
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = 1 << 20;
  opt.lc = lc;
  opt.lp = lp;
  opt.pb = pb;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Half as much again plus 1 KB, so that even data that does not compress fits with its chunk
  // headers.
  xz_bytes out(data.size() + data.size() / 2 + 1024);
  std::size_t pos = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos,
                                   out.size()),
            LZMA_OK);
  // Dropping the final 0x00 lets further chunks be appended; wrap() adds a single marker at the
  // end.
  out.resize(pos - 1);  // without the end marker
  return out;
}

void append_le32(xz_bytes& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seven bits per byte, lowest first, with the top bit set on all but the last: 4096 becomes 80 20.
void append_vli(xz_bytes& s, std::uint64_t v) {
  while (v >= 0x80) {
    s.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<std::uint8_t>(v));
}

// One-block .xz stream (CRC32 check) around LZMA2 chunks; `plain` is what
// they decode to, for the check and the index.
xz_bytes wrap(xz_bytes chunks, const xz_bytes& plain) {
  chunks.push_back(0x00);  // end marker
  xz_bytes s = {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x01};
  append_le32(s, lzma_crc32(s.data() + 6, 2, 0));
  const std::size_t block = s.size();
  // The size byte 0x02 stands for 12 bytes: these eight and the CRC32 appended next.
  const xz_bytes header = {0x02, 0x00, 0x21, 0x01, 0x08, 0x00, 0x00, 0x00};  // 1 MiB dictionary
  s.insert(s.end(), header.begin(), header.end());
  append_le32(s, lzma_crc32(header.data(), header.size(), 0));
  s.insert(s.end(), chunks.begin(), chunks.end());
  while ((s.size() - block) % 4 != 0) s.push_back(0);
  append_le32(s, lzma_crc32(plain.data(), plain.size(), 0));
  const std::size_t index = s.size();
  s.push_back(0x00);
  append_vli(s, 1);
  // The unpadded size: 12 bytes of header, the chunks with their end marker, and 4 bytes of check.
  // The zeros that align the block are left out.
  append_vli(s, 12 + chunks.size() + 4);
  append_vli(s, plain.size());
  while ((s.size() - index) % 4 != 0) s.push_back(0);
  append_le32(s, lzma_crc32(s.data() + index, s.size() - index, 0));
  const std::size_t footer = s.size();
  // Holds the place of the footer's CRC32, which covers the six bytes appended after it and can
  // only be computed once they exist.
  append_le32(s, 0);
  // Stored in 4-byte units less one: a 12-byte index gives 2.
  append_le32(s, static_cast<std::uint32_t>((footer - index) / 4 - 1));
  s.push_back(0x00);
  s.push_back(0x01);
  s.push_back('Y');
  s.push_back('Z');
  const std::uint32_t crc = lzma_crc32(s.data() + footer + 4, 6, 0);
  for (int i = 0; i < 4; ++i) s[footer + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  return s;
}

xz_bytes cat(xz_bytes a, const xz_bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Sized to a multiple of 16, so a following chunk sees the positions its
// encoder saw (pb and lp up to 4).
const xz_bytes part_a = [] {
  xz_bytes d;
  // The phrase has 16 characters, so the index never reaches its NUL, and 4096 bytes are 256 whole
  // repetitions.
  for (int i = 0; i < 4096; ++i) d.push_back(static_cast<std::uint8_t>("alpha beta gamma"[i % 16]));
  return d;
}();
const xz_bytes part_b = [] {
  const xz_bytes noise = boot_test::random_bytes(3000, 9);
  xz_bytes d;
  for (std::size_t i = 0; i < noise.size(); ++i)
    d.push_back(static_cast<std::uint8_t>("0123456789"[noise[i] % 4 + (i % 7 == 0 ? 6 : 0)]));
  return d;
}();

// Properties unlike those of part_b, so a decoder that failed to take over the new ones would
// decode the next chunk wrongly.
xz_bytes a_chunks() { return raw_lzma2(part_a, 3, 0, 2); }
// part_b with lc = 0: its literals do not depend on the byte before them.
xz_bytes b_chunks(std::uint8_t first_control) {
  xz_bytes c = raw_lzma2(part_b, 0, 0, 0);
  // The encoder's first chunk resets the dictionary and carries new properties, which is control
  // 0xE0 and above. The replacement below depends on that form.
  EXPECT_EQ(c[0] & 0xE0, 0xE0);
  // The low five bits are the top of the chunk's uncompressed size and must survive. 0xC0 keeps
  // new properties but drops the dictionary reset; 0xA0 asks for a state reset only.
  c[0] = static_cast<std::uint8_t>((c[0] & 0x1F) | first_control);
  return c;
}
// The length is stored big-endian and less one: 3000 bytes give 0B B7. Data must therefore hold 1
// to 65536 bytes. Control 0x01 resets the dictionary, 0x02 does not.
xz_bytes copy_chunk(std::uint8_t control, const xz_bytes& data) {
  xz_bytes c = {control, static_cast<std::uint8_t>((data.size() - 1) >> 8),
                static_cast<std::uint8_t>(data.size() - 1)};
  return cat(c, data);
}

struct chunk_case {
  const char* name;
  xz_bytes (*chunks)();
  xz_bytes (*plain)();
  // Checked against liblzma first, then required of the decoder.
  bool valid;
};

class XzLzma2Chunks : public ::testing::TestWithParam<chunk_case> {};

TEST_P(XzLzma2Chunks, VerdictMatchesLiblzma) {
  const auto& c = GetParam();
  const xz_bytes plain = c.plain();
  const xz_bytes stream = wrap(c.chunks(), plain);

  xz_bytes ref(plain.size() + 16);
  std::uint64_t memlimit = UINT64_MAX;
  std::size_t in_pos = 0, out_pos = 0;
  const lzma_ret lret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, stream.data(), &in_pos,
                                                  stream.size(), ref.data(), &out_pos, ref.size());
  // Confirms the table's own expectation before it is used. Without this a wrong `valid` would be
  // blamed on the decoder.
  ASSERT_EQ(lret == LZMA_OK, c.valid) << "liblzma's verdict: " << lret;

  const auto r = boot_test::xz_decode(stream, plain.size() + 16);
  if (c.valid) {
    ASSERT_EQ(r.ret, XZ_STREAM_END);
    EXPECT_TRUE(r.out == plain);
  } else {
    // Containers and checksums are well formed, so an invalid chunk sequence must come back as bad
    // data and not as an unsupported option.
    EXPECT_EQ(r.ret, XZ_DATA_ERROR);
  }
}

// In an LZMA chunk with properties, byte 5 is the property byte and byte 6 the first range coder
// byte. The property byte is (pb * 5 + lp) * 9 + lc: 21 means lp = 2 and lc = 3, a sum of 5. The
// largest value is (4 * 5 + 4) * 9 + 8 = 224, so 225 is just out of range.
const chunk_case chunk_cases[] = {
    {"new_props_without_dict_reset", [] { return cat(a_chunks(), b_chunks(0xC0)); },
     [] { return cat(part_a, part_b); }, true},
    {"dict_reset_mid_block", [] { return cat(a_chunks(), b_chunks(0xE0)); },
     [] { return cat(part_a, part_b); }, true},
    {"copy_then_lzma_without_reset", [] { return cat(copy_chunk(0x01, part_a), b_chunks(0xC0)); },
     [] { return cat(part_a, part_b); }, true},
    {"copy_chunks_only", [] { return cat(copy_chunk(0x01, part_b), copy_chunk(0x02, part_b)); },
     [] { return cat(part_b, part_b); }, true},
    {"state_reset_needs_props_after_copy_reset",
     [] { return cat(copy_chunk(0x01, part_a), b_chunks(0xA0)); },
     [] { return cat(part_a, part_b); }, false},
    {"first_chunk_without_dict_reset", [] { return b_chunks(0xC0); }, [] { return part_b; }, false},
    {"first_copy_without_dict_reset", [] { return copy_chunk(0x02, part_b); }, [] { return part_b; }, false},
    {"control_byte_3", [] { xz_bytes c = copy_chunk(0x01, part_b); return cat(c, xz_bytes{0x03, 0, 0, 0}); },
     [] { return part_b; }, false},
    {"lc_plus_lp_above_4", [] { xz_bytes c = b_chunks(0xE0); c[5] = (0 * 5 + 2) * 9 + 3; return c; },
     [] { return part_b; }, false},
    {"props_byte_225", [] { xz_bytes c = b_chunks(0xE0); c[5] = 225; return c; }, [] { return part_b; }, false},
    {"first_range_byte_not_zero", [] { xz_bytes c = b_chunks(0xE0); c[6] = 1; return c; },
     [] { return part_b; }, false},
};

INSTANTIATE_TEST_SUITE_P(Sequences, XzLzma2Chunks, ::testing::ValuesIn(chunk_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// LZMA2 data, whole and damaged, decoded here and by liblzma's raw decoder:
// both must give the same verdict, and on success the same bytes from the
// same input.
// Input and output are fenced, so a read or write past either faults. This
// runs the bit decoding of the build it is compiled for (the A32 form on
// ARM), which the fuzzers, built for the host, do not reach.
TEST(XzLzma2Damage, VerdictMatchesLiblzma) {
  const xz_bytes text = cat(part_a, part_b);
  const xz_bytes random = boot_test::random_bytes(2000, 4);
  struct base {
    const char* name;
    xz_bytes chunks;
  };
  const base bases[] = {
      {"text", cat(a_chunks(), b_chunks(0xC0))},
      {"lc0", b_chunks(0xE0)},
      {"mixed", raw_lzma2(cat(random, text), 3, 0, 2)},
      // Matches at distances 1 to 7.
      {"short_periods", raw_lzma2(boot_test::short_periods(8000, 6), 3, 0, 2)},
  };
  constexpr std::uint32_t dict_size = 1 << 20;
  constexpr std::size_t out_limit = 16384;
  constexpr int damages = 400;
  std::uint32_t x = 0x9E3779B9;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static xz::lzma2_state state;
  int agreed_successes = 0;
  for (const base& b : bases) {
    // The chunks as they are first, then damaged copies of them.
    for (int i = -1; i < damages; ++i) {
      const std::string what =
          std::string(b.name) + (i < 0 ? " undamaged" : " damage " + std::to_string(i));
      xz_bytes in = b.chunks;
      in.push_back(0x00);  // end marker
      if (i >= 0) {
        switch (next() % 3) {
          case 0: in[next() % in.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8)); break;
          case 1: in[next() % in.size()] = static_cast<std::uint8_t>(next()); break;
          default: in.resize(next() % in.size()); break;
        }
      }
      boot_test::fenced_buffer src(in);
      boot_test::fenced_buffer ours(out_limit);
      std::size_t in_pos = 0, out_pos = 0;
      const xz_ret ret = xz::lzma2_decode(state, dict_size, src.data(), in_pos, src.size(),
                                          ours.data(), out_pos, out_limit);

      lzma_options_lzma opt{};
      opt.dict_size = dict_size;
      const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
      xz_bytes theirs(out_limit);
      std::size_t lin_pos = 0, lout_pos = 0;
      const lzma_ret lret = lzma_raw_buffer_decode(filters, nullptr, in.data(), &lin_pos, in.size(),
                                                   theirs.data(), &lout_pos, out_limit);
      ASSERT_EQ(ret == XZ_STREAM_END, lret == LZMA_OK) << what;
      if (ret != XZ_STREAM_END) continue;
      if (i >= 0) ++agreed_successes;
      EXPECT_EQ(in_pos, lin_pos) << what;
      ASSERT_EQ(out_pos, lout_pos) << what;
      EXPECT_TRUE(ours.bytes(out_pos) == xz_bytes(theirs.begin(), theirs.begin() + out_pos)) << what;
    }
  }
  // Some damage still decodes (a changed literal): those cases compare bytes.
  EXPECT_GT(agreed_successes, 0);
}
