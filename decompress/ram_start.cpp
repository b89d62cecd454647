// SPDX-License-Identifier: BSD-2-Clause
// choose_ram_start and its helpers. They run before the global offset table
// is fixed up: everything here is internal or hidden, keeps its state on the
// stack and reaches its strings PC-relatively; cells are read as aligned words.
#include "decompress/ram_start.h"

#include <libfdt.h>

#include "runtime/alignment.h"
#include "runtime/string_routines.h"
#include "runtime/tree_structure_walk.h"

namespace {

constexpr uint32_t default_cell_count = 1;
constexpr uint32_t max_cell_count = 2;  // the entries hold 32-bit or 64-bit values
constexpr uint32_t no_region = 0xFFFFFFFF;
constexpr uint32_t ram_start_alignment = 0x200000;
// Rounding a base above this up to 2 MB would wrap past 4 GB.
constexpr uint32_t highest_roundable_base = 0xFFE00000;

uint32_t cell_at(const fdt32_t* cells, uint32_t index) { return fdt32_to_cpu(cells[index]); }

bool word_aligned(uintptr_t address) { return (address & (sizeof(fdt32_t) - 1)) == 0; }

// Null, misaligned, without the device-tree magic, with its struct block
// off a word boundary, or with a struct block that libfdt cannot walk to its
// end: not a tree to read. Every tag and cell lies a multiple of 4 bytes
// into the struct block, and both libfdt and this code read them with word
// loads, which fault off a word boundary while the MMU is off.
bool tree_readable(const void* tree) {
  if (tree == nullptr || !word_aligned(reinterpret_cast<uintptr_t>(tree))) return false;
  if (fdt_magic(tree) != FDT_MAGIC) return false;
  if (!word_aligned(reinterpret_cast<uintptr_t>(tree) + fdt_off_dt_struct(tree))) return false;
  return tree_structure_walkable(tree);
}

// A memory node's region list, or null when the property is missing. libfdt
// can hand back a negative length for a damaged tree whose header it
// accepts: that is no list either.
const fdt32_t* region_list(const void* tree, int node, const char* name, int& length) {
  const void* value = fdt_getprop(tree, node, name, &length);
  return value != nullptr && length >= 0 ? static_cast<const fdt32_t*>(value) : nullptr;
}

// strcmp stops inside the tree even for a value without its NUL: in a tree
// that passed the structure walk every value is followed, inside the block,
// by a tag, and every tag's first byte is 0.
bool is_memory_node(const void* tree, int node) {
  const char* type = static_cast<const char*>(fdt_getprop(tree, node, "device_type", nullptr));
  return type != nullptr && BOOT_LIBC_NAME(strcmp)(type, "memory") == 0;
}

struct cell_layout {
  uint32_t address_cells;  // 1 or 2
  uint32_t size_cells;     // 1 or 2
};

// Walks the whole entries of one region list. True when a region contains the
// guess; otherwise lowers lowest to every base of a non-empty region below 4 GB.
bool regions_contain(const fdt32_t* cells, int length, cell_layout layout, uint32_t guess, uint32_t& lowest) {
  const uint32_t entry_cells = layout.address_cells + layout.size_cells;
  // Counted down rather than divided: nothing on this path divides. Trailing
  // bytes of a partial entry are never read.
  uint32_t cells_left = (static_cast<uint32_t>(length) & ~3u) / sizeof(fdt32_t);
  for (; cells_left >= entry_cells; cells_left -= entry_cells, cells += entry_cells) {
    uint64_t size = cell_at(cells, layout.address_cells);
    if (layout.size_cells == 2) size = size << 32 | cell_at(cells, layout.address_cells + 1);
    if (size == 0) continue;
    if (layout.address_cells == 2 && cell_at(cells, 0) != 0) continue;  // above 4 GB
    const uint32_t base = cell_at(cells, layout.address_cells - 1);
    if (base <= guess && guess < base + size) return true;
    if (base < lowest) lowest = base;
  }
  return false;
}

} // namespace

extern "C" {

uint32_t root_cell_count(const void* tree, const char* name) {
  const int root = fdt_path_offset(tree, "/");
  if (root < 0) return default_cell_count;
  int length = 0;
  const void* value = fdt_getprop(tree, root, name, &length);
  if (value == nullptr || length < static_cast<int>(sizeof(fdt32_t))) return default_cell_count;
  return cell_at(static_cast<const fdt32_t*>(value), 0);
}

uint32_t choose_ram_start(uint32_t guess, const void* tree) {
  if (!tree_readable(tree)) return guess;
  const cell_layout layout = {root_cell_count(tree, "#address-cells"), root_cell_count(tree, "#size-cells")};
  if (layout.address_cells > max_cell_count || layout.size_cells > max_cell_count) return guess;
  // A count of 0 leaves an entry without its base or its size (or empty): no
  // region can be read from such a tree.
  if (layout.address_cells == 0 || layout.size_cells == 0) return guess;

  uint32_t lowest = no_region;
  for (int node = fdt_next_node(tree, -1, nullptr); node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    if (!is_memory_node(tree, node)) continue;
    int length = 0;
    const fdt32_t* regions = region_list(tree, node, "kalvo,usable-memory", length);
    if (regions == nullptr) regions = region_list(tree, node, "reg", length);
    if (regions == nullptr) continue;
    if (regions_contain(regions, length, layout, guess, lowest)) return guess;
  }
  if (lowest == no_region || lowest > highest_roundable_base) return guess;
  return round_up_pow2(lowest, ram_start_alignment);
}

}
