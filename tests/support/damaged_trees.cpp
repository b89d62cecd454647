// SPDX-License-Identifier: BSD-2-Clause
#include "tests/support/damaged_trees.h"

#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstddef>
#include <cstring>

namespace boot_test {

namespace {

uint32_t be32_at(const bytes& tree, uint32_t offset) {
  fdt32_t word;
  std::memcpy(&word, &tree[offset], sizeof word);
  return fdt32_to_cpu(word);
}

void set_be32_at(bytes& tree, uint32_t offset, uint32_t value) {
  const fdt32_t word = cpu_to_fdt32(value);
  std::memcpy(&tree[offset], &word, sizeof word);
}

int memory_node(const bytes& tree) {
  return fdt_node_offset_by_prop_value(tree.data(), -1, "device_type", "memory", sizeof "memory");
}

// Offset in the tree of a memory-node property's tag.
uint32_t property_tag(const bytes& tree, const char* name) {
  const int node = memory_node(tree);
  EXPECT_GE(node, 0) << "no memory node";
  const void* value = fdt_getprop(tree.data(), node, name, nullptr);
  EXPECT_NE(value, nullptr) << name;
  if (value == nullptr) return 0;
  return static_cast<uint32_t>(static_cast<const uint8_t*>(value) - tree.data()) -
         offsetof(struct fdt_property, data);
}

uint32_t struct_start(const bytes& tree) { return fdt_off_dt_struct(tree.data()); }

void set_length(bytes& tree, const char* name, int32_t length) {
  set_be32_at(tree, property_tag(tree, name) + offsetof(struct fdt_property, len),
              static_cast<uint32_t>(length));
}

// The block ends this many bytes into (or before) a tree offset.
void end_block_at(bytes& tree, uint32_t offset) { fdt_set_size_dt_struct(tree.data(), offset - struct_start(tree)); }

void reg_length_minus_12(bytes& tree) { set_length(tree, "reg", -12); }
void device_type_length_minus_12(bytes& tree) { set_length(tree, "device_type", -12); }
void reg_length_minus_8(bytes& tree) { set_length(tree, "reg", -8); }
void device_type_length_minus_4(bytes& tree) { set_length(tree, "device_type", -4); }
void reg_length_minus_1(bytes& tree) { set_length(tree, "reg", -1); }

// Length -9, and the block ends after the length word: libfdt's own bound
// covers 3 bytes of the property, the name offset lies past the block.
void reg_length_minus_9_header_past_the_end(bytes& tree) {
  const uint32_t tag = property_tag(tree, "reg");
  set_length(tree, "reg", -9);
  end_block_at(tree, tag + 8);
}

// The value runs past the block's end by one byte.
void reg_value_past_the_end(bytes& tree) {
  const uint32_t tag = property_tag(tree, "reg");
  end_block_at(tree, tag + sizeof(struct fdt_property) + be32_at(tree, tag + 4) - 1);
}

void reg_length_past_the_tree(bytes& tree) { set_length(tree, "reg", 0x7FFFFFF0); }

// The block ends right before its end tag, or two bytes into it.
void end_tag_outside_the_block(bytes& tree) { end_block_at(tree, struct_start(tree) + fdt_size_dt_struct(tree.data()) - 4); }
void block_size_off_a_word(bytes& tree) { end_block_at(tree, struct_start(tree) + fdt_size_dt_struct(tree.data()) - 2); }

// The memory node's name runs to the end of the block.
void node_name_past_the_end(bytes& tree) {
  end_block_at(tree, struct_start(tree) + static_cast<uint32_t>(memory_node(tree)) + 4 + 3);
}

// A tag that no tree holds, where the memory node's first property was.
void unknown_tag(bytes& tree) { set_be32_at(tree, property_tag(tree, "device_type"), 0x00000005); }

// The struct block said to start past the tree's end.
void block_past_the_tree(bytes& tree) {
  fdt_set_off_dt_struct(tree.data(), fdt_totalsize(tree.data()) + 4);
}

}  // namespace

const tree_damage tree_damages[] = {
    {"reg length -12 (its next tag is itself)", reg_length_minus_12},
    {"device_type length -12 (its next tag is itself)", device_type_length_minus_12},
    {"reg length -9 with its header past the end", reg_length_minus_9_header_past_the_end},
    {"reg length -8", reg_length_minus_8},
    {"reg length -1", reg_length_minus_1},
    {"device_type of negative length", device_type_length_minus_4},
    {"reg value past the end of the block", reg_value_past_the_end},
    {"reg length past the end of the tree", reg_length_past_the_tree},
    {"end tag outside the block", end_tag_outside_the_block},
    {"block size off a word: the end tag cut", block_size_off_a_word},
    {"node name past the end of the block", node_name_past_the_end},
    {"unknown tag", unknown_tag},
    {"struct block past the end of the tree", block_past_the_tree},
};
const std::size_t tree_damage_count = sizeof tree_damages / sizeof tree_damages[0];

bytes damaged_tree(const std::string& fixture, const tree_damage& damage) {
  bytes tree = fixture_dtb(fixture);
  EXPECT_FALSE(tree.empty()) << fixture;
  if (tree.empty()) return tree;
  damage.edit(tree);
  EXPECT_EQ(fdt_magic(tree.data()), FDT_MAGIC);
  return tree;
}

} // namespace boot_test
