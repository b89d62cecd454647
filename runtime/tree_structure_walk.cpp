// SPDX-License-Identifier: BSD-2-Clause
// The structure-block walk. Each step mirrors libfdt's own step from one
// tag to the next, so that every offset libfdt can reach is one this walk
// has checked.
#include "runtime/tree_structure_walk.h"

#include <stdint.h>

#include "runtime/alignment.h"
#include "runtime/byte_order.h"

namespace {

// Header fields: byte offsets of big-endian words.
constexpr uint32_t header_totalsize = 4;
constexpr uint32_t header_off_dt_struct = 8;
constexpr uint32_t header_version = 20;
constexpr uint32_t header_size_dt_struct = 36;
// The version that added size_dt_struct; below 16, a property value of 8
// bytes or more starts on an 8-byte boundary of the block.
constexpr uint32_t version_with_struct_size = 17;
constexpr uint32_t version_without_value_padding = 16;
constexpr uint32_t old_value_alignment = 8;
constexpr uint32_t old_padded_value_length = 8;

// libfdt refuses a totalsize at or above this, so every offset below stays
// far from wrapping in 32 bits.
constexpr uint32_t largest_tree = 0x7FFFFFFF;

constexpr uint32_t tag_size = 4;
constexpr uint32_t tag_begin_node = 1;
constexpr uint32_t tag_end_node = 2;
constexpr uint32_t tag_prop = 3;
constexpr uint32_t tag_nop = 4;
constexpr uint32_t tag_end = 9;
// After the tag: the value's length and the offset of the name.
constexpr uint32_t property_header_size = 8;

struct structure_block {
  const uint8_t* start;
  uint32_t size;
  uint32_t version;
};

// Whether bytes [offset, offset + length) lie inside the block.
bool inside(const structure_block& block, uint32_t offset, uint32_t length) {
  return offset <= block.size && length <= block.size - offset;
}

uint32_t word_at(const structure_block& block, uint32_t offset) { return read_be32(block.start + offset); }

// The offset just past a node's NUL-terminated name, or 0 when the name
// runs to the end of the block.
uint32_t past_node_name(const structure_block& block, uint32_t offset) {
  for (; offset < block.size; ++offset)
    if (block.start[offset] == 0) return offset + 1;
  return 0;
}

// The offset just past a property's value, or 0 when its header or value
// leaves the block or its length is negative.
uint32_t past_property(const structure_block& block, uint32_t offset) {
  if (!inside(block, offset, property_header_size)) return 0;
  const uint32_t length = word_at(block, offset);
  if (length > largest_tree) return 0;  // negative as libfdt reads it
  uint32_t value = offset + property_header_size;
  if (block.version < version_without_value_padding && length >= old_padded_value_length)
    value = round_up_pow2(value, old_value_alignment);
  return inside(block, value, length) ? value + length : 0;
}

}  // namespace

bool tree_structure_walkable(const void* tree) {
  const auto* bytes = static_cast<const uint8_t*>(tree);
  const uint32_t total = read_be32(bytes + header_totalsize);
  const uint32_t offset = read_be32(bytes + header_off_dt_struct);
  if (total > largest_tree || offset > total) return false;
  structure_block block = {bytes + offset, total - offset, read_be32(bytes + header_version)};
  if (block.version >= version_with_struct_size) {
    const uint32_t size = read_be32(bytes + header_size_dt_struct);
    if (size < block.size) block.size = size;
  }

  // Every step below moves at least one tag forward: the walk ends.
  for (uint32_t at = 0; inside(block, at, tag_size); at = round_up_pow2(at, tag_size)) {
    const uint32_t tag = word_at(block, at);
    at += tag_size;
    switch (tag) {
      case tag_begin_node: at = past_node_name(block, at); break;
      case tag_prop: at = past_property(block, at); break;
      case tag_end_node:
      case tag_nop: break;
      case tag_end: return true;
      default: return false;
    }
    if (at == 0) return false;
  }
  return false;
}
