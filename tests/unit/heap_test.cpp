// SPDX-License-Identifier: BSD-2-Clause
// The decompression heap's edge cases: rounding, the limit, the reset rule.
#include <gtest/gtest.h>

#include <cstdint>

#include "decompress/heap.h"

namespace {

// Drives the bump allocator through its global variables. SetUp points the heap at a 256-byte
// arena before each test, so no state carries over from the one before. The tests then check the
// returned addresses together with heap_next and the live count, and some set heap_next themselves
// to start from a chosen position. A heap_next of 0 makes the next allocation start at heap_base.
struct HeapTest : ::testing::Test {
  alignas(8) std::uint8_t arena[256] = {};
  void SetUp() override {
    heap_base = reinterpret_cast<uintptr_t>(arena);
    heap_limit = heap_base + sizeof arena;
    heap_next = 0;
    heap_live_count = 0;
  }
};

TEST_F(HeapTest, NegativeSizeChangesNothing) {
  EXPECT_EQ(heap_alloc(-1), nullptr);
  EXPECT_EQ(heap_next, 0u);
  EXPECT_EQ(heap_live_count, 0);
}

TEST_F(HeapTest, FirstAllocationStartsAtBaseAndZeroSizeCounts) {
  EXPECT_EQ(heap_alloc(0), arena);
  EXPECT_EQ(heap_live_count, 1);
  heap_next = heap_base + 5;
  EXPECT_EQ(heap_alloc(4), arena + 8);  // rounded up to 4
  EXPECT_EQ(heap_next, heap_base + 12);
}

TEST_F(HeapTest, LastByteIsNeverHandedOut) {
  EXPECT_EQ(heap_alloc(sizeof arena), nullptr);
  // The refused request left the pointer past the limit, so it is cleared before 255 bytes, ending
  // one below the limit, can fit.
  heap_next = 0;
  EXPECT_EQ(heap_alloc(sizeof arena - 1), arena);
}

TEST_F(HeapTest, FailureStaysUntilEveryBlockIsReleased) {
  void* a = heap_alloc(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(heap_alloc(200), nullptr);
  EXPECT_EQ(heap_alloc(1), nullptr);  // the bump pointer stays past the limit
  EXPECT_EQ(heap_live_count, 1);
  heap_release(a);
  EXPECT_EQ(heap_next, heap_base);
  EXPECT_EQ(heap_alloc(1), arena);
}

TEST_F(HeapTest, ReleaseBelowZeroDoesNotReset) {
  heap_next = heap_base + 40;
  heap_release(nullptr);
  EXPECT_EQ(heap_live_count, -1);
  EXPECT_EQ(heap_next, heap_base + 40);
  heap_release(nullptr);  // -2: still no reset
  EXPECT_EQ(heap_next, heap_base + 40);
}

TEST_F(HeapTest, ZeroLimitDisablesTheTest) {
  heap_limit = 0;
  EXPECT_NE(heap_alloc(1 << 20), nullptr);
}

} // namespace
