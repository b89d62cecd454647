// SPDX-License-Identifier: BSD-2-Clause
// boot_imageinfo's payload decode: streams of several blocks, as liblzma
// writes them, each damage named by what it is, the block whose check fails
// found by its place in liblzma's own index.
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>

#include "tests/support/xz_streams.h"
#include "tools/payload_decode.h"

namespace {

using boot_test::xz_bytes;

constexpr size_t stream_offset = 0x40;  // the stream does not start the file
constexpr size_t footer_size = 12;

using boot_tools::hex;

// A file holding the stream at stream_offset and the size word after it,
// and what the layout reader would hand over: the blocks as liblzma's index
// lists them. check_at: where each block's check lies in the file.
struct payload_file {
  xz_bytes bytes;
  boot_tools::payload_place place;
  std::vector<size_t> check_at;

  payload_file(const xz_bytes& stream, uint32_t size_word, uint8_t check) {
    bytes.assign(stream_offset, 0);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(size_word >> (8 * i)));
    place.start = stream_offset;
    place.end = static_cast<uint32_t>(stream_offset + stream.size());
    place.size_word = size_word;
    place.check = check;

    const uint8_t* footer = stream.data() + stream.size() - footer_size;
    const size_t backward = (size_t{footer[4]} | size_t{footer[5]} << 8 | size_t{footer[6]} << 16 |
                             size_t{footer[7]} << 24) + 1;
    size_t in_pos = stream.size() - footer_size - backward * 4;
    lzma_index* index = nullptr;
    uint64_t memlimit = UINT64_MAX;
    if (lzma_index_buffer_decode(&index, &memlimit, nullptr, stream.data(), &in_pos, stream.size()) != LZMA_OK)
      throw std::runtime_error("lzma_index_buffer_decode");
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
      place.blocks.push_back({iter.block.unpadded_size, iter.block.uncompressed_size});
      check_at.push_back(stream_offset + iter.block.compressed_file_offset + iter.block.total_size - 4);
    }
    lzma_index_end(index, nullptr);
  }

  boot_tools::payload_decode decode() const { return boot_tools::decode_payload(bytes, place); }
};

// Words in a random order: LZMA2 codes them (random bytes it would store
// as they are, where a flipped byte only changes the output).
xz_bytes words(size_t size) {
  static const char* const vocabulary[] = {"ldr ", "str ", "mov ", "branch ", "r0, ", "r1, ", "#4\n", "[sp]\n"};
  const xz_bytes choice = boot_test::random_bytes(size, 11);
  xz_bytes text;
  for (size_t i = 0; text.size() < size; ++i)
    for (const char* c = vocabulary[choice[i] % 8]; *c != '\0'; ++c) text.push_back(static_cast<uint8_t>(*c));
  text.resize(size);
  return text;
}

const xz_bytes kernel = words(30000);

boot_test::xz_settings blocks_of(size_t size, lzma_check check = LZMA_CHECK_CRC32) {
  auto s = boot_test::image_payload_settings();
  s.block_size = size;
  s.check = check;
  return s;
}

payload_file three_blocks() {
  return payload_file(boot_test::xz_compress(kernel, blocks_of(10000)), kernel.size(), 1);
}

TEST(PayloadDecode, StreamOfThreeBlocksDecodesWhole) {
  const payload_file file = three_blocks();
  ASSERT_EQ(file.place.blocks.size(), 3u);
  const auto decoded = file.decode();
  EXPECT_FALSE(decoded.failure) << decoded.failure->message;
  EXPECT_EQ(decoded.decoded_size, kernel.size());
}

TEST(PayloadDecode, FailedCheckNamesTheFirstBlockWhoseCheckFails) {
  for (const std::vector<size_t>& flipped : {std::vector<size_t>{0}, {1}, {2}, {1, 2}, {0, 2}}) {
    payload_file file = three_blocks();
    for (size_t block : flipped) file.bytes[file.check_at[block] + 1] ^= 0x04;
    const size_t first = flipped.front();
    const auto decoded = file.decode();
    ASSERT_TRUE(decoded.failure) << "block " << first;
    EXPECT_EQ(decoded.failure->name, "decode.check");
    EXPECT_NE(decoded.failure->message.find("block " + std::to_string(first) + " of the kernel decodes whole"),
              std::string::npos)
        << decoded.failure->message;
    EXPECT_NE(decoded.failure->message.find("the check at " + hex(file.check_at[first])), std::string::npos)
        << decoded.failure->message;
  }
}

TEST(PayloadDecode, DamageThatIsNoFailedCheckIsNamedAsSuch) {
  struct row {
    const char* what;
    payload_file file;
    size_t flip;  // file offset whose byte is flipped; 0: none
    const char* name;
    std::string words;
  };
  const xz_bytes none = boot_test::xz_compress(kernel, blocks_of(10000, LZMA_CHECK_NONE));
  auto x86 = boot_test::image_payload_settings();
  x86.extra_filter = LZMA_FILTER_X86;
  const payload_file good = three_blocks();
  row rows[] = {
      {"compressed data of block 1", good, good.check_at[0] + 40, "decode.stream", "is corrupt"},
      {"no check, compressed data", payload_file(none, kernel.size(), 0), stream_offset + none.size() / 2,
       "decode.stream", "is corrupt"},
      {"a filter the decoder lacks", payload_file(boot_test::xz_compress(kernel, x86), kernel.size(), 1), 0,
       "decode.stream", "settings that the image's decoder does not take"},
      {"size word one too small", payload_file(boot_test::xz_compress(kernel, blocks_of(10000)), kernel.size() - 1, 1),
       0, "decode.stream", "decodes to more than the size word's " + hex(kernel.size() - 1) + " bytes"},
      {"size word one too large", payload_file(boot_test::xz_compress(kernel, blocks_of(10000)), kernel.size() + 1, 1),
       0, "decode.size", "decodes to " + hex(kernel.size()) + " bytes, but the size word says " + hex(kernel.size() + 1)},
  };
  for (auto& r : rows) {
    if (r.flip != 0) r.file.bytes[r.flip] ^= 0x10;
    const auto decoded = r.file.decode();
    ASSERT_TRUE(decoded.failure) << r.what;
    EXPECT_EQ(decoded.failure->name, r.name) << r.what << ": " << decoded.failure->message;
    EXPECT_NE(decoded.failure->message.find(r.words), std::string::npos) << r.what << ": " << decoded.failure->message;
  }
}

} // namespace
