// SPDX-License-Identifier: BSD-2-Clause
// The structure-block walk on trees from dtc, as they come and with the
// damage of tests/support/damaged_trees.h, and on trees that libfdt itself
// made or edited.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>

#include "runtime/tree_structure_walk.h"
#include "tests/support/damaged_trees.h"

namespace boot_test {
namespace {

const char* const valid_fixtures[] = {
    "ram_4g_size", "ram_above_4g", "ram_above_last_2mb", "ram_base_zero", "ram_basic",
    "ram_no_cell_counts", "ram_not_memory", "ram_only_zero_sizes", "ram_partial_entry",
    "ram_short_cell_counts", "ram_short_usable_memory", "ram_three_address_cells",
    "ram_top_region", "ram_two_nodes", "ram_unaligned_base", "ram_usable_memory",
    "ram_zero_address_cells", "ram_zero_cells", "ram_zero_size_cells", "ram_zero_sizes",
    "uefi_board",
    // Older versions: no struct size in the header; values padded to 8 bytes.
    "ram_two_nodes.v16", "ram_4g_size.v16", "uefi_board.v16",
    "ram_two_nodes.v3", "ram_4g_size.v3", "uefi_board.v3",
};

TEST(TreeStructureWalk, TreesFromDtcPass) {
  for (const char* name : valid_fixtures) {
    SCOPED_TRACE(name);
    const bytes tree = fixture_dtb(name);
    ASSERT_FALSE(tree.empty());
    ASSERT_EQ(fdt_check_header(tree.data()), 0);
    EXPECT_TRUE(tree_structure_walkable(tree.data()));
  }
}

// Version 3 pads values of 8 bytes or more to 8 bytes of the block: the walk
// steps over the padding as libfdt does, which reads the same value there.
TEST(TreeStructureWalk, OldVersionPaddingIsLibfdtsOwn) {
  const bytes v3 = fixture_dtb("uefi_board.v3");
  const bytes v17 = fixture_dtb("uefi_board");
  int v3_length = 0, v17_length = 0;
  const void* v3_reg = fdt_getprop(v3.data(), fdt_path_offset(v3.data(), "/memory@80000000"), "reg", &v3_length);
  const void* v17_reg = fdt_getprop(v17.data(), fdt_path_offset(v17.data(), "/memory@80000000"), "reg", &v17_length);
  ASSERT_NE(v3_reg, nullptr);
  ASSERT_NE(v17_reg, nullptr);
  ASSERT_EQ(v3_length, 16);
  ASSERT_EQ(v3_length, v17_length);
  EXPECT_EQ(std::memcmp(v3_reg, v17_reg, 16), 0);
  // Its tag lies 16 bytes before it, not 12: four bytes of padding.
  const auto* value = static_cast<const uint8_t*>(v3_reg);
  EXPECT_EQ((value - v3.data() - fdt_off_dt_struct(v3.data())) % 8, 0);
  fdt32_t tag;
  std::memcpy(&tag, value - 16, sizeof tag);
  EXPECT_EQ(fdt32_to_cpu(tag), uint32_t{FDT_PROP});
  EXPECT_TRUE(tree_structure_walkable(v3.data()));
}

TEST(TreeStructureWalk, TreesThatLibfdtMadePass) {
  alignas(8) uint8_t empty[256];
  ASSERT_EQ(fdt_create_empty_tree(empty, sizeof empty), 0);
  EXPECT_TRUE(tree_structure_walkable(empty));

  // Opened into a larger buffer, with a property turned into NOP tags and a
  // node with an empty property added: the free space after the block is
  // not part of it.
  bytes board = fixture_dtb("uefi_board");
  alignas(8) uint8_t opened[4096];
  std::memset(opened, 0xff, sizeof opened);
  ASSERT_EQ(fdt_open_into(board.data(), opened, sizeof opened), 0);
  ASSERT_EQ(fdt_nop_property(opened, fdt_path_offset(opened, "/chosen"), "bootargs"), 0);
  const int added = fdt_add_subnode(opened, 0, "added");
  ASSERT_GE(added, 0);
  ASSERT_EQ(fdt_setprop(opened, added, "empty", nullptr, 0), 0);
  EXPECT_TRUE(tree_structure_walkable(opened));
}

// The walk reads the tree bytewise: a block off a word boundary is walked
// (the classic entry refuses such a tree before, as its own reads need words).
TEST(TreeStructureWalk, BlockOffAWordBoundaryIsWalked) {
  bytes tree = fixture_dtb("ram_two_nodes");
  const uint32_t struct_offset = fdt_off_dt_struct(tree.data());
  tree.insert(tree.begin() + struct_offset, 0);
  fdt_set_off_dt_struct(tree.data(), struct_offset + 1);
  fdt_set_off_dt_strings(tree.data(), fdt_off_dt_strings(tree.data()) + 1);
  fdt_set_totalsize(tree.data(), fdt_totalsize(tree.data()) + 1);
  ASSERT_EQ(fdt_check_header(tree.data()), 0);
  EXPECT_TRUE(tree_structure_walkable(tree.data()));
}

TEST(TreeStructureWalk, DamagedTreesFail) {
  for (const char* fixture : {"ram_two_nodes", "uefi_board"}) {
    for (std::size_t i = 0; i < tree_damage_count; ++i) {
      const tree_damage& damage = tree_damages[i];
      SCOPED_TRACE(testing::Message() << fixture << ": " << damage.name);
      const bytes tree = damaged_tree(fixture, damage);
      EXPECT_FALSE(tree_structure_walkable(tree.data()));
    }
  }
  // Version 16 has no struct size: its block ends at totalsize.
  EXPECT_FALSE(tree_structure_walkable(damaged_tree("ram_two_nodes.v16", tree_damages[0]).data()));
}

// A block that ends a few bytes past its end tag is sound.
TEST(TreeStructureWalk, BlockEndingPastItsEndTagPasses) {
  bytes exact = fixture_dtb("ram_two_nodes");
  ASSERT_EQ(fdt_size_dt_struct(exact.data()) % 4, 0u);  // the end tag is the block's last word
  fdt_set_size_dt_struct(exact.data(), fdt_size_dt_struct(exact.data()) + 3);
  EXPECT_TRUE(tree_structure_walkable(exact.data()));
}

} // namespace
} // namespace boot_test
