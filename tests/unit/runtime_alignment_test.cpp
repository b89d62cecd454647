// SPDX-License-Identifier: BSD-2-Clause
// Rounding to powers of two at the edges its users rely on: 0 and aligned
// values stay, and a 32-bit value wraps to 0 where a 64-bit one goes on.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/alignment.h"

namespace {

struct rounding_case {
  uint64_t value;
  uint64_t align;
  uint64_t up;
  uint64_t down;
};

TEST(RuntimeAlignment, RoundsUpAndDown64) {
  const rounding_case cases[] = {
      {0, 0x1000, 0, 0},
      {1, 0x1000, 0x1000, 0},
      {0x1000, 0x1000, 0x1000, 0x1000},
      {0x1001, 0x1000, 0x2000, 0x1000},
      {0xfffff001, 0x1000, 0x100000000, 0xfffff000},
      {0x1ffff, 0x10000, 0x20000, 0x10000},
      {5, 4, 8, 4},
      {7, 1, 7, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_up_pow2(c.value, c.align), c.up) << std::hex << c.value << " to " << c.align;
    EXPECT_EQ(round_down_pow2(c.value, c.align), c.down) << std::hex << c.value << " to " << c.align;
  }
}

TEST(RuntimeAlignment, RoundsIn32BitsWithTheWrap) {
  // The page-size callers keep their totals below the wrap; the RAM-start
  // check keeps bases below 0xffe00000 for the 2 MB rounding.
  EXPECT_EQ(round_up_pow2(uint32_t{0xfffff000}, 0x1000), 0xfffff000u);
  EXPECT_EQ(round_up_pow2(uint32_t{0xfffff001}, 0x1000), 0u);
  EXPECT_EQ(round_up_pow2(uint32_t{0xffe00001}, 0x200000), 0u);
  EXPECT_EQ(round_up_pow2(uint32_t{0xffe00000}, 0x200000), 0xffe00000u);
  EXPECT_EQ(round_up_pow2(uint32_t{0}, 0x1000), 0u);
  // One past the top of the address space is 0 in 32 bits: taken down to a
  // page and back by one it is the top again.
  EXPECT_EQ(round_down_pow2(uint32_t{0xffffffff} + 1, 0x1000) - 1, 0xffffffffu);
  EXPECT_EQ(round_down_pow2(uint32_t{0x12345fff}, 0x1000), 0x12345000u);
}

}  // namespace
