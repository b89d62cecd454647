// SPDX-License-Identifier: BSD-2-Clause
// The XZ decoder against liblzma: round trips over the settings the image and
// the format allow, refusals of everything else, and damaged streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/xz_decode_fixture.h"
#include "tests/support/xz_streams.h"
#include "xz/arm_branch_filter.h"
#include "xz/block_output.h"
#include "xz/crc32.h"

namespace {

using boot_test::xz_bytes;
using boot_test::xz_decode;
using boot_test::xz_settings;

// Code-like words: BL instructions (converted by the ARM filter), other
// instructions from a small repertoire, and some text.
xz_bytes arm_like(std::size_t n, std::uint32_t seed) {
  // Each word is built from the four noise bytes at its own offset, so the data depends only on
  // the length and the noise.
  const xz_bytes noise = boot_test::random_bytes(n, seed);
  const std::uint32_t common[] = {0xE92D4010, 0xE8BD8010, 0xE1A00000, 0xE59F0010,
                                  0xE3A00001, 0xE12FFF1E, 0xE5900000, 0xE2800004};
  xz_bytes out;
  // Stops at the last whole word, which keeps all four noise bytes within range.
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    std::uint32_t w;
    const std::uint8_t pick = noise[i] & 7;
    // Of the eight values, 0 and 1 give a branch, 2 to 6 an instruction from the table and 7 text.
    if (pick < 2) {
      // The offset falls by one for each word further on, so calls with equal noise reach the same
      // absolute target: with noise 0 the field is 0x1000 in the first word and 0xFFF in the
      // second. The ARM filter turns such calls into equal words. The mask keeps the 24-bit field
      // when the offset goes below zero.
      w = 0xEB000000u | ((0x1000u - static_cast<std::uint32_t>(i) / 4 + (noise[i + 1] << 4)) & 0xFFFFFF);
    } else if (pick < 7) {
      // Varies bits 12 and 13 only: 0xE3A00001 with noise 1 becomes 0xE3A01001. The words resemble
      // one another without all being equal.
      w = common[noise[i + 2] & 7] | ((noise[i + 3] & 3u) << 12);
    } else {
      w = 0x6F6C6C65;  // "ello"
    }
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
  }
  // Fills a length that is no multiple of four: 4099 gives 4096 bytes of words and three of 0x55.
  out.resize(n, 0x55);
  return out;
}

xz_bytes concat(xz_bytes a, const xz_bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Handed to the decoder along with the stream. A round trip must end with the input position at
// the stream's own size, so none of these bytes may be consumed.
const xz_bytes size_word = {0xE8, 0x41, 0x49, 0x01};

// The output room is exactly the data size, so a decoder that needs space beyond the last byte
// fails here. The assertions on result and size come before the comparison, since its outcome
// means little without them.
void expect_round_trip(const xz_bytes& data, const xz_bytes& stream) {
  const auto r = xz_decode(stream, data.size(), size_word);
  ASSERT_EQ(r.ret, XZ_STREAM_END);
  EXPECT_EQ(r.in_pos, stream.size()) << "must stop at the footer";
  ASSERT_EQ(r.out.size(), data.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of bytes.
  EXPECT_TRUE(r.out == data) << "output differs";
  EXPECT_LE(r.state_bytes, boot_test::xz_state_budget);
  // The decoder must have freed everything it allocated by the time it is ended.
  EXPECT_EQ(r.live_after_end, 0);
}

struct round_trip_case {
  const char* name;
  // A function rather than the bytes, so the large inputs are built one at a time as their tests
  // run, not all when the table is initialised.
  std::function<xz_bytes()> data;
  xz_settings settings;
};

// Starts from the default settings and changes only what f sets, so a case lists just its
// differences.
xz_settings with(std::function<void(xz_settings&)> f) {
  xz_settings s;
  f(s);
  return s;
}

class XzRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(XzRoundTrip, DecodesWhatLiblzmaEncodes) {
  const auto& c = GetParam();
  const xz_bytes data = c.data();
  expect_round_trip(data, boot_test::xz_compress(data, c.settings));
}

// LZMA2 allows lc + lp up to 4, and the cases go to that edge from both sides. In
// dict_4k_far_repeats the copies lie 30000 bytes apart, far beyond the 4096-byte window. With
// block_size 60000, 250000 bytes make five blocks; 30001 makes later blocks start at offsets that
// are no multiple of four, where the ARM filter has to begin afresh.
const round_trip_case round_trip_cases[] = {
    {"image_settings", [] { return arm_like(300000, 1); }, boot_test::image_payload_settings()},
    {"check_none", [] { return arm_like(100000, 2); }, with([](auto& s) { s.check = LZMA_CHECK_NONE; })},
    {"lzma2_only", [] { return arm_like(100000, 3); }, with([](auto& s) { s.arm = false; })},
    {"lc0_lp0_pb0", [] { return arm_like(100000, 4); }, with([](auto& s) { s.lc = 0; s.pb = 0; })},
    {"lc4_lp0_pb4", [] { return arm_like(100000, 5); }, with([](auto& s) { s.lc = 4; s.pb = 4; })},
    {"lc0_lp4_pb1", [] { return arm_like(100000, 6); }, with([](auto& s) { s.lc = 0; s.lp = 4; s.pb = 1; })},
    {"lc1_lp3_pb3", [] { return arm_like(100000, 7); }, with([](auto& s) { s.lc = 1; s.lp = 3; s.pb = 3; })},
    {"lc2_lp2_pb2", [] { return arm_like(100000, 8); }, with([](auto& s) { s.lc = 2; s.lp = 2; })},
    {"dict_4k_far_repeats",
     [] { xz_bytes a = arm_like(20000, 9); return concat(concat(a, boot_test::random_bytes(10000, 1)), a); },
     with([](auto& s) { s.dict_size = 4096; })},
    {"dict_64k", [] { return arm_like(400000, 10); }, with([](auto& s) { s.dict_size = 64 << 10; })},
    {"dict_3m", [] { return arm_like(400000, 11); }, with([](auto& s) { s.dict_size = 3 << 20; s.preset = 1; })},
    {"multi_chunk", [] { return arm_like(3 << 20, 12); }, with([](auto& s) { s.preset = 1; })},
    {"incompressible", [] { return boot_test::random_bytes(200000, 13); }, xz_settings{}},
    {"mixed_chunk_kinds",
     [] { return concat(concat(arm_like(70000, 14), boot_test::random_bytes(150000, 2)), arm_like(70000, 15)); },
     xz_settings{}},
    {"multi_block", [] { return arm_like(250000, 16); }, with([](auto& s) { s.block_size = 60000; })},
    {"multi_block_check_none", [] { return arm_like(90000, 17); },
     with([](auto& s) { s.block_size = 30001; s.check = LZMA_CHECK_NONE; })},
    {"empty", [] { return xz_bytes{}; }, xz_settings{}},
    {"one_byte", [] { return xz_bytes{0x42}; }, xz_settings{}},
    {"odd_tail", [] { return arm_like(4099, 18); }, xz_settings{}},
    {"long_runs", [] { return xz_bytes(1 << 20, 0xEB); }, xz_settings{}},
    // Matches at distances 1 to 7, around the match copy's group of four.
    {"short_periods", [] { return boot_test::short_periods(200000, 22); },
     boot_test::image_payload_settings()},
    {"short_periods_preset_1", [] { return boot_test::short_periods(200000, 23); },
     with([](auto& s) { s.preset = 1; })},
};

INSTANTIATE_TEST_SUITE_P(Streams, XzRoundTrip, ::testing::ValuesIn(round_trip_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XzDecoder, BufferEncoderStreamWithSizeFields) {
  const xz_bytes data = arm_like(50000, 19);
  expect_round_trip(data, boot_test::xz_compress_buffer(data));
  // The second pass drops both the block check and the ARM filter, so the size fields are also
  // read from the shortest filter list.
  xz_settings none;
  none.check = LZMA_CHECK_NONE;
  none.arm = false;
  expect_round_trip(data, boot_test::xz_compress_buffer(data, none));
}

// Several MB of real ARM code with the image build's exact settings.
TEST(XzDecoder, KernelSizedPayloadWithImageSettings) {
  const xz_bytes data = boot_test::armhf_libraries();
  if (data.size() < (1u << 20)) GTEST_SKIP() << "libc6:armhf not installed";
  expect_round_trip(data, boot_test::xz_compress(data, boot_test::image_payload_settings()));
}

// The image build's own command line, through the xz program.
TEST(XzDecoder, StreamFromTheImageBuildCommand) {
  const xz_bytes data = arm_like(300000, 21);
  // A writable array, because mkstemp replaces the six X characters in place. The command may be
  // put together only after that.
  char path[] = "/tmp/xz_decoder_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  close(fd);
  // With -c, xz writes to standard output and keeps its input, so the temporary file is the only
  // one to remove.
  const std::string command = std::string("xz --format=xz --check=crc32 --arm "
                                          "--lzma2=preset=9,dict=32MiB -c ") + path;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  xz_bytes stream;
  std::uint8_t buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) stream.insert(stream.end(), buf, buf + n);
  // Waits for xz to exit. The file may be removed only after this, since xz opens it by name in
  // its own time.
  const int status = pclose(p);
  unlink(path);
  // The shell starts even where xz is missing, so popen succeeds and the absence shows only as a
  // failing status with no output. A failure that did produce bytes is still put to the test.
  if (status != 0 && stream.empty()) GTEST_SKIP() << "no xz program";
  expect_round_trip(data, stream);
}

// ---- Crafted refusals and damage -------------------------------------------

struct layout {
  std::size_t block = 12;  // first block header
  std::size_t index = 0;
  std::size_t footer = 0;
};

// Works back from the footer, so its backward size must still be intact: cases that change this
// field take the layout first.
layout layout_of(const xz_bytes& s) {
  layout l;
  l.footer = s.size() - 12;
  // The field holds the index length in units of four bytes, less one. A stored 1 therefore puts
  // the index 8 bytes before the footer.
  const std::uint32_t backward = s[l.footer + 4] | (s[l.footer + 5] << 8) |
                                 (s[l.footer + 6] << 16) | (std::uint32_t{s[l.footer + 7]} << 24);
  l.index = l.footer - (backward + 1) * 4;
  return l;
}

void put_le32(xz_bytes& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The CRC lies directly behind the bytes it covers, and size leaves out the CRC's own four. The
// footer is the exception, with its CRC in front, and is handled separately.
void fix_crc(xz_bytes& s, std::size_t start, std::size_t size) {
  put_le32(s, start + size, lzma_crc32(s.data() + start, size, 0));
}

void fix_block_header(xz_bytes& s) {
  // The first header byte holds the size in units of four, less one: 2 means 12 bytes, of which
  // the CRC covers the first 8. A case that changes this byte must do so before calling here.
  const std::size_t size = (s[12] + 1u) * 4;
  fix_crc(s, 12, size - 4);
}

void fix_index(xz_bytes& s) {
  const layout l = layout_of(s);
  fix_crc(s, l.index, l.footer - l.index - 4);
}

// Sets the same flags in the stream header and the footer and renews both CRCs. The flag values
// are then the only thing left to refuse, not a mismatch or a checksum.
void set_stream_flags(xz_bytes& s, std::uint8_t b0, std::uint8_t b1) {
  const layout l = layout_of(s);
  s[6] = b0;
  s[7] = b1;
  fix_crc(s, 6, 2);
  s[l.footer + 8] = b0;
  s[l.footer + 9] = b1;
  // The footer's CRC comes first and covers the six bytes after it: four of backward size and two
  // of flags.
  put_le32(s, l.footer, lzma_crc32(s.data() + l.footer + 4, 6, 0));
}

// Byte offset of the LZMA2 property in a one-block ARM+LZMA2 stream made by
// the stream encoder (header: size, flags, 07 00, 21 01 prop, padding, CRC).
constexpr std::size_t lzma2_prop_at = 12 + 6;

// Kept small because the truncation test decodes the stream once for each byte and the bit-flip
// test eight times for each byte.
const xz_bytes small_data = arm_like(3000, 20);

xz_bytes small_stream(xz_settings s = {}) { return boot_test::xz_compress(small_data, s); }

struct refusal_case {
  const char* name;
  std::function<xz_bytes()> stream;
  xz_ret expected;
};

// Refusals, damage, and the largest dictionary accepted.
class XzRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(XzRefusal, GivesItsResult) {
  const auto& c = GetParam();
  // The 64 spare output bytes keep the output bound from ending a decode before the damage is
  // noticed.
  const auto r = xz_decode(c.stream(), small_data.size() + 64, size_word);
  EXPECT_EQ(r.ret, c.expected);
  EXPECT_EQ(r.live_after_end, 0);
}

// Where a field's meaning is tested, its CRC is renewed, as otherwise the checksum alone would
// cause the refusal; the CRC cases leave it stale. Forms that are well made but unsupported give
// XZ_OPTIONS_ERROR, contradictions and damage XZ_DATA_ERROR. The one accepted entry, dictionary
// property 39, shows that the declared size is not allocated.
const refusal_case refusal_cases[] = {
    {"wrong_magic", [] { auto s = small_stream(); s[1] ^= 0x20; return s; }, XZ_FORMAT_ERROR},
    {"not_xz_at_all", [] { return xz_bytes{'h', 'e', 'l', 'l', 'o', '!', 0, 0, 0, 0, 0, 0, 0, 0}; }, XZ_FORMAT_ERROR},
    {"check_crc64", [] { return small_stream(with([](auto& s) { s.check = LZMA_CHECK_CRC64; })); }, XZ_OPTIONS_ERROR},
    {"check_sha256", [] { return small_stream(with([](auto& s) { s.check = LZMA_CHECK_SHA256; })); }, XZ_OPTIONS_ERROR},
    {"check_reserved_type", [] { auto s = small_stream(); set_stream_flags(s, 0, 0x03); return s; }, XZ_OPTIONS_ERROR},
    {"stream_flags_reserved_high", [] { auto s = small_stream(); set_stream_flags(s, 0, 0x11); return s; }, XZ_OPTIONS_ERROR},
    {"stream_flags_reserved_first", [] { auto s = small_stream(); set_stream_flags(s, 0x80, 0x01); return s; }, XZ_OPTIONS_ERROR},
    {"stream_header_crc", [] { auto s = small_stream(); s[8] ^= 1; return s; }, XZ_DATA_ERROR},
    {"x86_filter", [] { return small_stream(with([](auto& s) { s.extra_filter = LZMA_FILTER_X86; })); }, XZ_OPTIONS_ERROR},
    {"delta_filter", [] { return small_stream(with([](auto& s) { s.extra_filter = LZMA_FILTER_DELTA; })); }, XZ_OPTIONS_ERROR},
    {"armthumb_filter", [] { return small_stream(with([](auto& s) { s.extra_filter = LZMA_FILTER_ARMTHUMB; })); }, XZ_OPTIONS_ERROR},
    {"block_flags_reserved", [] { auto s = small_stream(); s[13] |= 0x04; fix_block_header(s); return s; }, XZ_OPTIONS_ERROR},
    {"block_header_padding", [] { auto s = small_stream(); s[lzma2_prop_at + 1] = 1; fix_block_header(s); return s; }, XZ_OPTIONS_ERROR},
    {"arm_start_offset", [] {
       // 07 04 00 00 00 00 in place of 07 00 moves the LZMA2 flags; rebuild the header.
       auto s = small_stream();
       // The leading 0x03 declares (3 + 1) * 4 = 16 bytes: two of size and flags, six for ARM with
       // its offset, three for LZMA2, one of padding and four of CRC. The offset is zero, so the
       // case shows that its mere presence is refused.
       xz_bytes h = {0x03, 0x01, 0x07, 0x04, 0, 0, 0, 0, 0x21, 0x01, s[lzma2_prop_at], 0, 0, 0, 0, 0};
       s.erase(s.begin() + 12, s.begin() + 24);
       s.insert(s.begin() + 12, h.begin(), h.end());
       fix_block_header(s);
       // The index records the longer header.
       const layout l = layout_of(s);
       // The index opens with a zero byte and the record count, so the unpadded size starts at +2.
       // It grows by the header's 16 - 12 = 4 bytes.
       s[l.index + 2] += 4;
       fix_index(s);
       return s;
     }, XZ_OPTIONS_ERROR},
    {"lzma2_before_arm", [] {
       auto s = small_stream();
       // Saved first, because the reordered fields overwrite its place. They take five bytes, as
       // before, so the header keeps its length.
       const std::uint8_t prop = s[lzma2_prop_at];
       const xz_bytes fields = {0x21, 0x01, prop, 0x07, 0x00};
       std::copy(fields.begin(), fields.end(), s.begin() + 14);
       fix_block_header(s);
       return s;
     }, XZ_OPTIONS_ERROR},
    {"three_filters", [] { auto s = small_stream(); s[13] = 0x02; fix_block_header(s); return s; }, XZ_OPTIONS_ERROR},
    {"dict_prop_39_needs_no_memory", [] { auto s = small_stream(); s[lzma2_prop_at] = 39; fix_block_header(s); return s; }, XZ_STREAM_END},
    {"dict_prop_40", [] { auto s = small_stream(); s[lzma2_prop_at] = 40; fix_block_header(s); return s; }, XZ_OPTIONS_ERROR},
    {"dict_prop_reserved_bits", [] { auto s = small_stream(); s[lzma2_prop_at] |= 0x40; fix_block_header(s); return s; }, XZ_OPTIONS_ERROR},
    {"block_header_crc", [] { auto s = small_stream(); s[lzma2_prop_at] ^= 1; return s; }, XZ_DATA_ERROR},
    {"index_count", [] { auto s = small_stream(); s[layout_of(s).index + 1] = 2; fix_index(s); return s; }, XZ_DATA_ERROR},
    {"index_unpadded_size", [] { auto s = small_stream(); s[layout_of(s).index + 2] += 1; fix_index(s); return s; }, XZ_DATA_ERROR},
    {"index_uncompressed_size", [] {
       auto s = small_stream();
       const layout l = layout_of(s);
       // After the unpadded size's varint comes the uncompressed size's.
       std::size_t p = l.index + 2;
       while (s[p] & 0x80) ++p;
       // The loop stops on the last byte of the first number, the one without the continuation
       // bit, so the next byte begins the uncompressed size. Flipping its lowest bit changes the
       // size by one and leaves the encoding valid.
       s[p + 1] ^= 0x01;
       fix_index(s);
       return s;
     }, XZ_DATA_ERROR},
    {"index_crc", [] { auto s = small_stream(); s[layout_of(s).footer - 1] ^= 0x80; return s; }, XZ_DATA_ERROR},
    {"footer_backward_size", [] {
       auto s = small_stream();
       const layout l = layout_of(s);
       // Makes the index seem four bytes longer than it is. The footer's CRC is renewed below, so
       // only the comparison with the real index can catch it.
       s[l.footer + 4] += 1;
       put_le32(s, l.footer, lzma_crc32(s.data() + l.footer + 4, 6, 0));
       return s;
     }, XZ_DATA_ERROR},
    {"footer_flags_differ", [] {
       auto s = small_stream();
       const layout l = layout_of(s);
       // The footer now announces no check while the stream header announces CRC32, each with a
       // valid CRC of its own.
       s[l.footer + 9] = 0x00;
       put_le32(s, l.footer, lzma_crc32(s.data() + l.footer + 4, 6, 0));
       return s;
     }, XZ_DATA_ERROR},
    {"footer_magic", [] { auto s = small_stream(); s[s.size() - 1] = 'X'; return s; }, XZ_DATA_ERROR},
    {"block_check", [] { auto s = small_stream(); s[layout_of(s).index - 2] ^= 0x10; return s; }, XZ_DATA_ERROR},
    {"declared_uncompressed_size", [] {
       // The buffer encoder's header: size, flags (both sizes), packed, unpacked, ...
       auto s = boot_test::xz_compress_buffer(small_data);
       // The block starts at 12 with its size and flags, so the packed size begins at 14. The loop
       // ends on that number's last byte and the step after it reaches the unpacked size.
       std::size_t p = 14;
       while (s[p] & 0x80) ++p;
       ++p;
       s[p] ^= 0x01;
       fix_block_header(s);
       return s;
     }, XZ_DATA_ERROR},
    {"declared_compressed_size", [] {
       auto s = boot_test::xz_compress_buffer(small_data);
       // Bit 2 is below the continuation bit, so the number keeps its length and changes by four.
       s[14] ^= 0x04;
       fix_block_header(s);
       return s;
     }, XZ_DATA_ERROR},
};

INSTANTIATE_TEST_SUITE_P(Streams, XzRefusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both CRC forms used on block output against liblzma's, around the lanes'
// group size and continued from an earlier value; the one-pass form also
// converts BL instructions exactly as the byte-wise converter does.
TEST(XzCrc32, MatchesLiblzma) {
  // The byte-wise CRC and the lanes each need their own tables filled before first use.
  xz_crc32_init();
  xz::crc32_lanes lanes;
  lanes.init();
  const xz_bytes data = arm_like(3 * xz::crc32_lanes::group_size + 77, 5);
  const std::size_t g = xz::crc32_lanes::group_size;
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, g - 1, g, g + 1, 2 * g + 5,
                        data.size()}) {
    const std::uint32_t expected = lzma_crc32(data.data(), n, 0);
    EXPECT_EQ(xz_crc32(data.data(), n, 0), expected) << n;
    EXPECT_EQ(lanes.update(data.data(), n, 0), expected) << n;
    const std::uint32_t first = lzma_crc32(data.data(), 3, 0);
    // Continues from the CRC of the first three bytes, which also moves the data to an odd
    // address. For n below 3 the length comes out as 0, and the earlier value must be returned
    // unchanged.
    EXPECT_EQ(lanes.update(data.data() + 3, n - (n >= 3 ? 3 : n), first),
              lzma_crc32(data.data(), n >= 3 ? n : 3, 0)) << n;

    xz_bytes plain(data.begin(), data.begin() + n);
    EXPECT_EQ(xz::convert_and_crc32_words(plain.data(), n, false), expected) << n;
    xz_bytes converted = plain;
    // The reference result: the byte-wise filter from position 0, with the CRC taken afterwards.
    // The one-pass call then changes plain in place, so the buffers can be compared only after it.
    xz::arm_branch_decode(converted.data(), n, 0);
    EXPECT_EQ(xz::convert_and_crc32_words(plain.data(), n, true),
              lzma_crc32(converted.data(), n, 0)) << n;
    EXPECT_TRUE(plain == converted) << n;
  }
}

TEST(XzDecoder, OnlySingleCallModeIsBuilt) {
  EXPECT_EQ(xz_dec_init(XZ_PREALLOC, 1 << 20), nullptr);
  EXPECT_EQ(xz_dec_init(XZ_DYNALLOC, 1 << 20), nullptr);
}

TEST(XzDecoder, EveryTruncationFails) {
  const xz_bytes s = small_stream();
  // Starts with empty input and ends one byte short of the whole stream. No size word follows, so
  // the input really ends at the cut.
  for (std::size_t n = 0; n < s.size(); ++n) {
    const auto r = xz_decode(xz_bytes(s.begin(), s.begin() + n), small_data.size());
    EXPECT_TRUE(r.ret == XZ_BUF_ERROR || r.ret == XZ_DATA_ERROR) << "cut at " << n << ": " << r.ret;
  }
}

// With a CRC32 check every single-bit change must be caught.
TEST(XzDecoder, EverySingleBitFlipFails) {
  const xz_bytes s = small_stream();
  // Runs over the whole stream, so flips in the headers, padding, index and footer must be caught
  // as well as those in the compressed data.
  for (std::size_t bit = 0; bit < s.size() * 8; ++bit) {
    xz_bytes damaged = s;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const auto r = xz_decode(damaged, small_data.size() + 64, size_word);
    EXPECT_NE(r.ret, XZ_STREAM_END) << "flip of bit " << bit;
    // XZ_OK would mean an unfinished decode, which a single call must not report.
    EXPECT_NE(r.ret, XZ_OK);
  }
}

// The output bound is the payload size word: one byte short must stop the
// decode before the fence, whatever kind of chunk overruns.
TEST(XzDecoder, OutputOneByteShortIsBufError) {
  // Random bytes do not compress, so LZMA2 stores them as uncompressed chunks, while small_data
  // gives compressed ones. Each kind has its own copy loop to stop.
  const xz_bytes random = boot_test::random_bytes(5000, 3);
  for (const xz_bytes& data : {small_data, random}) {
    const xz_bytes s = boot_test::xz_compress(data);
    EXPECT_EQ(xz_decode(s, data.size() - 1).ret, XZ_BUF_ERROR);
    // With no output room at all, the very first byte must already be refused.
    EXPECT_EQ(xz_decode(s, 0).ret, XZ_BUF_ERROR);
  }
}

}  // namespace
