// SPDX-License-Identifier: BSD-2-Clause
// Little-endian reads from bytes at every alignment, with the high bit set
// in every byte so that a sign-extending or too narrow shift would show.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/byte_order.h"

namespace {

static_assert(std::endian::native == std::endian::little, "the tests read the expected values natively");

constexpr uint8_t sample[] = {0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7, 0xf8};
static_assert(read_le16(sample) == 0x9281);
static_assert(read_le32(sample) == 0xb4a39281);
static_assert(read_le64(sample) == 0xf8e7d6c5b4a39281);

template <typename T>
T native(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST(RuntimeByteOrder, ReadsAtEveryOffset) {
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(0x80 | (i * 0x17));
  for (size_t offset = 0; offset < 8; ++offset) {
    const uint8_t* p = bytes + offset;
    EXPECT_EQ(read_le16(p), native<uint16_t>(p)) << "offset " << offset;
    EXPECT_EQ(read_le32(p), native<uint32_t>(p)) << "offset " << offset;
    EXPECT_EQ(read_le64(p), native<uint64_t>(p)) << "offset " << offset;
  }
}

}  // namespace
