// SPDX-License-Identifier: BSD-2-Clause
// The RAM-start check against device trees compiled by dtc from
// tests/fixtures/ram_*.dts, read through the real libfdt.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decompress/ram_start.h"
#include "tests/support/damaged_trees.h"
#include "tests/support/test_support.h"

namespace {

using boot_test::bytes;
using boot_test::damaged_tree;
using boot_test::fixture_dtb;
using boot_test::tree_damage_count;
using boot_test::tree_damages;

// Damage done to a compiled fixture that libfdt's header check still accepts.
using tree_edit = void (*)(bytes& tree);

// The struct block moved up by one byte, the header's offsets and size
// following it: every tag and cell then lies off a word boundary.
void shift_struct_block(bytes& tree) {
  const uint32_t struct_offset = fdt_off_dt_struct(tree.data());
  tree.insert(tree.begin() + struct_offset, 0);
  fdt_set_off_dt_struct(tree.data(), struct_offset + 1);
  if (fdt_off_dt_strings(tree.data()) >= struct_offset)
    fdt_set_off_dt_strings(tree.data(), fdt_off_dt_strings(tree.data()) + 1);
  fdt_set_totalsize(tree.data(), fdt_totalsize(tree.data()) + 1);
}

// A negative length word in a property of a memory node: libfdt finds the
// property and hands that length back with its value. The walk over the
// nodes ends there, so only a tree's last memory node is damaged.
void set_property_length(bytes& tree, const char* path, const char* name, int32_t length) {
  const int node = fdt_path_offset(tree.data(), path);
  ASSERT_GE(node, 0) << path;
  auto* value = static_cast<uint8_t*>(fdt_getprop_w(tree.data(), node, name, nullptr));
  ASSERT_NE(value, nullptr) << name;
  const fdt32_t word = cpu_to_fdt32(static_cast<uint32_t>(length));
  std::memcpy(value - offsetof(struct fdt_property, data) + offsetof(struct fdt_property, len), &word, sizeof word);
}

void second_reg_length_minus_8(bytes& tree) { set_property_length(tree, "/memory@60000000", "reg", -8); }
void second_reg_length_minus_9(bytes& tree) { set_property_length(tree, "/memory@60000000", "reg", -9); }
void usable_memory_length_minus_8(bytes& tree) {
  set_property_length(tree, "/memory@40000000", "kalvo,usable-memory", -8);
}

struct ram_case {
  const char* fixture;
  uint32_t guess;
  uint32_t expected;
  tree_edit edit = nullptr;
};

// The guess stands when a region contains it; otherwise the lowest base of
// the usable regions, rounded up to 2 MB, takes its place.
const ram_case ram_cases[] = {
    {"ram_basic", 0x80000000, 0x80000000},   // at the base
    {"ram_basic", 0x98000000, 0x98000000},   // inside
    {"ram_basic", 0x78000000, 0x80000000},   // below
    {"ram_basic", 0xa0000000, 0x80000000},   // the end is not part of the region
    {"ram_no_cell_counts", 0x78000000, 0x80000000},
    {"ram_short_cell_counts", 0x78000000, 0x80000000},
    {"ram_three_address_cells", 0x78000000, 0x78000000},
    {"ram_not_memory", 0x08000000, 0x80000000},
    {"ram_not_memory", 0x40000000, 0x80000000},
    {"ram_short_usable_memory", 0x40000000, 0x80000000},  // "reg" is not consulted
    {"ram_usable_memory", 0x40000000, 0x60000000},
    {"ram_usable_memory", 0x68000000, 0x68000000},
    {"ram_above_4g", 0x08000000, 0x08000000},
    {"ram_4g_size", 0x40000000, 0x40000000},
    {"ram_4g_size", 0xf8000000, 0xf8000000},
    {"ram_4g_size", 0xffffffff, 0xffffffff},
    {"ram_4g_size", 0x38000000, 0x40000000},
    {"ram_zero_sizes", 0x20000000, 0x90000000},
    {"ram_zero_sizes", 0x10000000, 0x90000000},
    {"ram_only_zero_sizes", 0x10000000, 0x10000000},
    {"ram_two_nodes", 0x08000000, 0x60000000},
    {"ram_two_nodes", 0x68000000, 0x68000000},
    {"ram_two_nodes", 0x98000000, 0x98000000},
    {"ram_two_nodes", 0xc0000000, 0xc0000000},  // nested below the root
    {"ram_two_nodes", 0xd0000000, 0x60000000},
    {"ram_base_zero", 0x80000000, 0x00000000},
    {"ram_base_zero", 0x08000000, 0x08000000},
    {"ram_partial_entry", 0x10000000, 0x90000000},  // trailing bytes would cover it
    {"ram_partial_entry", 0x20000000, 0x90000000},
    {"ram_unaligned_base", 0x08000000, 0x12400000},
    {"ram_top_region", 0x08000000, 0xffe00000},
    {"ram_top_region", 0xfff00000, 0xfff00000},  // the end, 4 GB, needs 33 bits
    // Cell counts of 0 leave entries without a base or a size (or empty):
    // such a tree is unusable.
    {"ram_zero_address_cells", 0x08000000, 0x08000000},
    {"ram_zero_size_cells", 0x08000000, 0x08000000},
    {"ram_zero_cells", 0x08000000, 0x08000000},
    // A base in the last 2 MB cannot be rounded up within 32 bits.
    {"ram_above_last_2mb", 0x08000000, 0x08000000},
    // A struct block off a word boundary cannot be read with word loads
    // (which fault with the MMU off): the tree is unusable.
    {"ram_basic", 0x78000000, 0x78000000, shift_struct_block},
    // A negative length fails the walk over the structure block made before
    // libfdt reads the tree: the tree is unusable.
    {"ram_two_nodes", 0x08000000, 0x08000000, second_reg_length_minus_8},
    {"ram_two_nodes", 0x08000000, 0x08000000, second_reg_length_minus_9},
    {"ram_usable_memory", 0x08000000, 0x08000000, usable_memory_length_minus_8},
};

TEST(RamStart, ChoosesFromTheMemoryNodes) {
  for (const ram_case& c : ram_cases) {
    SCOPED_TRACE(testing::Message() << c.fixture << " guess " << std::hex << c.guess
                                    << (c.edit != nullptr ? " edited" : ""));
    bytes tree = fixture_dtb(c.fixture);
    ASSERT_FALSE(tree.empty());
    if (c.edit != nullptr) {
      c.edit(tree);
      ASSERT_EQ(fdt_check_header(tree.data()), 0);
    }
    EXPECT_EQ(choose_ram_start(c.guess, tree.data()), c.expected);
  }
}

// Trees that libfdt would walk forever or past their end: the guess stands,
// where the undamaged tree would move it.
TEST(RamStart, KeepsTheGuessForADamagedStructureBlock) {
  for (const char* fixture : {"ram_two_nodes", "ram_basic"}) {
    ASSERT_NE(choose_ram_start(0x08000000, fixture_dtb(fixture).data()), 0x08000000u);
    for (std::size_t i = 0; i < tree_damage_count; ++i) {
      SCOPED_TRACE(testing::Message() << fixture << ": " << tree_damages[i].name);
      const bytes tree = damaged_tree(fixture, tree_damages[i]);
      EXPECT_EQ(choose_ram_start(0x08000000, tree.data()), 0x08000000u);
    }
  }
}

TEST(RamStart, NeverChangesTheTree) {
  bytes tree = fixture_dtb("ram_two_nodes");
  const bytes before = tree;
  choose_ram_start(0x08000000, tree.data());
  EXPECT_EQ(tree, before);
}

TEST(RamStart, KeepsTheGuessWithoutAReadableTree) {
  EXPECT_EQ(choose_ram_start(0x78000000, nullptr), 0x78000000u);

  bytes tree = fixture_dtb("ram_basic");
  ASSERT_EQ(choose_ram_start(0x78000000, tree.data()), 0x80000000u);

  bytes little_endian_magic = tree;
  std::swap(little_endian_magic[0], little_endian_magic[3]);
  std::swap(little_endian_magic[1], little_endian_magic[2]);
  EXPECT_EQ(choose_ram_start(0x78000000, little_endian_magic.data()), 0x78000000u);

  bytes bad_magic = tree;
  bad_magic[3] ^= 1;
  EXPECT_EQ(choose_ram_start(0x78000000, bad_magic.data()), 0x78000000u);

  // The magic is right but libfdt refuses the header (version 0): every
  // lookup fails, so no memory node is found.
  bytes bad_version = tree;
  std::memset(&bad_version[20], 0, 8);
  EXPECT_EQ(choose_ram_start(0x78000000, bad_version.data()), 0x78000000u);
}

// Its first word cannot be read as an aligned word, and with the MMU off an
// unaligned read faults: a tree at such an address is not read at all.
TEST(RamStart, KeepsTheGuessForAMisalignedTree) {
  const bytes tree = fixture_dtb("ram_basic");
  alignas(8) std::uint8_t buffer[4096 + 8];
  for (size_t offset = 1; offset < 4; ++offset) {
    SCOPED_TRACE(offset);
    ASSERT_LE(tree.size(), sizeof buffer - offset);
    std::memcpy(buffer + offset, tree.data(), tree.size());
    EXPECT_EQ(choose_ram_start(0x78000000, buffer + offset), 0x78000000u);
  }
}

TEST(RamStart, RootCellCounts) {
  struct count_case {
    const char* fixture;
    const char* name;
    uint32_t expected;
  };
  const count_case cases[] = {
      {"ram_basic", "#address-cells", 1},
      {"ram_4g_size", "#size-cells", 2},
      {"ram_three_address_cells", "#address-cells", 3},
      {"ram_zero_cells", "#size-cells", 0},
      {"ram_no_cell_counts", "#address-cells", 1},
      {"ram_no_cell_counts", "#size-cells", 1},
      {"ram_short_cell_counts", "#address-cells", 1},  // 3 bytes
      {"ram_short_cell_counts", "#size-cells", 1},     // empty
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fixture << " " << c.name);
    bytes tree = fixture_dtb(c.fixture);
    EXPECT_EQ(root_cell_count(tree.data(), c.name), c.expected);
  }

  bytes bad_version = fixture_dtb("ram_4g_size");
  std::memset(&bad_version[20], 0, 8);  // fdt_path_offset fails
  EXPECT_EQ(root_cell_count(bad_version.data(), "#size-cells"), 1u);
}

} // namespace
