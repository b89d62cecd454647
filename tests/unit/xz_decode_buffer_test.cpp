// SPDX-License-Identifier: BSD-2-Clause
// xz_decode_buffer: results turned into messages, the heap given back before
// a message, the output bound and the payload size word after the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decompress/heap.h"
#include "decompress/xz_decode_buffer.h"
#include "tests/support/xz_decode_fixture.h"
#include "tests/support/xz_streams.h"

namespace {

using boot_test::xz_bytes;

// A snapshot taken inside the error callback. The heap state has to be stored there, because after
// the decoder returns it no longer shows whether the release came before or after the message.
struct error_call {
  std::string message;
  int live_count;
  bool heap_reset;
};
// The callback receives nothing but the message, so its results go into this file-wide list, which
// SetUp empties before each test.
std::vector<error_call> errors;

void record_error(const char* message) {
  errors.push_back({message, heap_live_count, heap_next == heap_base});
}

struct XzDecodeBuffer : ::testing::Test {
  boot_test::xz_heap heap;  // 64 KB, as in the image
  void SetUp() override { errors.clear(); }
  // The size of out is the output bound, so callers size the buffer first. The decoder writes into
  // it and never resizes it.
  int decode(const xz_bytes& in, xz_bytes& out) {
    return xz_decode_buffer(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                            static_cast<uint32_t>(out.size()), record_error);
  }
};

const xz_bytes kernel = boot_test::random_bytes(20000, 7);

// The stream followed by the payload size word, as in the image.
xz_bytes payload(xz_bytes stream, std::size_t size) {
  // Low byte first: 20000 is 0x4E20 and is stored as 20 4E 00 00.
  for (int i = 0; i < 4; ++i) stream.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  return stream;
}

TEST_F(XzDecodeBuffer, DecodesThePayloadAndLeavesTheHeapReset) {
  std::memset(xz_crc32_table, 0, sizeof xz_crc32_table);  // filled by the call itself
  xz_bytes text(100000);
  // The phrase has 11 characters, so the index never reaches its terminating zero. This input
  // compresses very well, while the random one hardly does.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>("kalvo boot "[i % 11]);
  // Both decodes use the same heap, so the second also shows that the first left it usable.
  for (const xz_bytes* data : std::initializer_list<const xz_bytes*>{&kernel, &text}) {
    const xz_bytes in = payload(boot_test::xz_compress(*data, boot_test::image_payload_settings()), data->size());
    xz_bytes out(data->size());
    EXPECT_EQ(decode(in, out), 0);
    EXPECT_TRUE(out == *data);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(heap_live_count, 0);
    EXPECT_EQ(heap_next, heap_base);
  }
}

struct message_case {
  const char* name;
  // A plain function pointer, which lambdas without captures convert to. Each stream is therefore
  // built when its test runs.
  xz_bytes (*input)();
  const char* message;
};

class XzDecodeBufferMessages : public XzDecodeBuffer,
                               public ::testing::WithParamInterface<message_case> {};

TEST_P(XzDecodeBufferMessages, ReportsAfterReleasingTheHeap) {
  const auto& c = GetParam();
  xz_bytes out(kernel.size());
  EXPECT_EQ(decode(c.input(), out), -1);
  // Exactly one message is required, and the assertion also guards the indexing that follows.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, c.message);
  EXPECT_EQ(errors[0].live_count, 0);
  EXPECT_TRUE(errors[0].heap_reset);
}

xz_bytes good_stream() { return boot_test::xz_compress(kernel); }

// Each input breaks one thing. The cut stream loses five of the footer's 12 bytes and gets no size
// word, which would otherwise supply bytes in their place. The oversized one is a valid stream of
// 20001 bytes decoded into 20000.
const message_case message_cases[] = {
    {"wrong_magic", [] { auto s = payload(good_stream(), kernel.size()); s[0] = 0; return s; },
     "Input is not in the XZ format (wrong magic bytes)"},
    {"crc64_check", [] {
       boot_test::xz_settings st;
       st.check = LZMA_CHECK_CRC64;
       return payload(boot_test::xz_compress(kernel, st), kernel.size());
     }, "Input was encoded with settings that are not supported by this XZ decoder"},
    {"ends_before_footer", [] { auto s = good_stream(); s.erase(s.end() - 5, s.end()); return s; },
     "XZ-compressed data is corrupt"},
    {"block_check_mismatch", [] {
       auto s = good_stream();
       // The block's CRC32 ends where the index starts: the footer's backward
       // size gives the index length.
       const std::size_t footer = s.size() - 12;
       // The footer stores the index length in units of four bytes, less one: a stored 1 means 8
       // bytes. Reading only the low byte covers an index of up to 1024 bytes, ample for these
       // streams.
       const std::size_t index = footer - (s[footer + 4] + 1u) * 4;
       s[index - 1] ^= 1;
       return payload(s, kernel.size());
     }, "XZ-compressed data is corrupt"},
    {"output_bound_exceeded", [] {
       // A stream that decodes to more than the output area (the payload size word).
       return payload(boot_test::xz_compress(boot_test::random_bytes(20001, 7)), kernel.size());
     }, "XZ-compressed data is corrupt"},
};

INSTANTIATE_TEST_SUITE_P(Inputs, XzDecodeBufferMessages, ::testing::ValuesIn(message_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XzDecodeBuffer, HeapTooSmallForTheDecoder) {
  // Lowered after the fixture has set up its heap, so only 1024 bytes remain when the decoder asks
  // for its state.
  heap_limit = heap_base + 1024;
  xz_bytes out(kernel.size());
  EXPECT_EQ(decode(payload(good_stream(), kernel.size()), out), -1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "XZ decompressor ran out of memory");
}

// Results a single-call decode of valid input does not produce are mapped too.
TEST(XzResultMessage, EveryResult) {
  const struct {
    // An int, so that 9 and -1, which are no decoder results, can stand in the table and check the
    // default message.
    int result;
    const char* message;
  } table[] = {
      {XZ_OK, "Bug in the XZ decompressor"},
      {XZ_STREAM_END, nullptr},
      {XZ_UNSUPPORTED_CHECK, "Bug in the XZ decompressor"},
      {XZ_MEM_ERROR, "XZ decompressor ran out of memory"},
      {XZ_MEMLIMIT_ERROR, "Bug in the XZ decompressor"},
      {XZ_FORMAT_ERROR, "Input is not in the XZ format (wrong magic bytes)"},
      {XZ_OPTIONS_ERROR, "Input was encoded with settings that are not supported by this XZ decoder"},
      {XZ_DATA_ERROR, "XZ-compressed data is corrupt"},
      {XZ_BUF_ERROR, "XZ-compressed data is corrupt"},
      {9, "Bug in the XZ decompressor"},
      {-1, "Bug in the XZ decompressor"},
  };
  for (const auto& row : table) {
    const char* m = xz_result_message(static_cast<xz_ret>(row.result));
    // The end of the stream is success, the one result without a message.
    if (row.message == nullptr) {
      EXPECT_EQ(m, nullptr);
    } else {
      ASSERT_NE(m, nullptr) << row.result;
      EXPECT_STREQ(m, row.message) << row.result;
    }
  }
}

}  // namespace
