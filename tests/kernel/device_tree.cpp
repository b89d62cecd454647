// SPDX-License-Identifier: BSD-2-Clause
// What the test kernel reports of the device tree it was handed: its size,
// its memory reservations, and every property of "/chosen" ("KTEST
// chosen.NAME=VALUE": strings as text, 4- and 8-byte cells as hex, else the
// length). A small walker of its own, so the kernel depends on nothing.
#include "tests/kernel/report.h"
#include "tests/kernel/sources_report.h"

namespace ktest {

namespace {

constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t token_begin_node = 1, token_end_node = 2, token_prop = 3, token_nop = 4,
                   token_end = 9;
constexpr uint32_t max_property_length = 0x7fffffff;

// Assembles the value byte by byte, so neither the processor's byte order nor the alignment of p
// matters: d0 0d fe ed reads as 0xd00dfeed.
uint32_t big_endian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint32_t string_length(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool equal(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so the two characters match here
  // only when both are the NUL.
  return *a == *b;
}

// Rounds up to a multiple of 4, the alignment of tokens in the structure block: 5 becomes 8, 8
// stays 8.
uint32_t padded(uint32_t n) { return (n + 3) & ~3u; }

// Accepts one NUL-terminated string of printable ASCII. An empty value fails, and so does a list
// of strings, because its inner NUL is below 0x20.
bool printable_string(const uint8_t* value, uint32_t length) {
  if (length == 0 || value[length - 1] != 0) return false;
  for (uint32_t i = 0; i + 1 < length; ++i)
    if (value[i] < 0x20 || value[i] > 0x7e) return false;
  return true;
}

uint64_t big_endian64(const uint8_t* p) {
  return (static_cast<uint64_t>(big_endian(p)) << 32) | big_endian(p + 4);
}

// A property with an unexpected length leaves its field untouched. The caller zeroes the record
// first, and a system_table still 0 makes it skip the UEFI report.
void collect_uefi(const char* name, const uint8_t* value, uint32_t length, uefi_handover* uefi) {
  if (length == 8 && equal(name, "kalvo,uefi-system-table")) uefi->system_table = big_endian64(value);
  if (length == 8 && equal(name, "kalvo,uefi-mmap-start")) uefi->mmap_start = big_endian64(value);
  if (length == 4 && equal(name, "kalvo,uefi-mmap-size")) uefi->mmap_size = big_endian(value);
  if (length == 4 && equal(name, "kalvo,uefi-mmap-desc-size")) uefi->desc_size = big_endian(value);
  if (length == 4 && equal(name, "kalvo,uefi-mmap-desc-ver")) uefi->desc_version = big_endian(value);
}

void report_property(const char* name, const uint8_t* value, uint32_t length) {
  char key[96] = "chosen.";
  uint32_t at = 7;
  // Keeps room for the NUL: after the 7-byte prefix at most 88 characters of the name fit, and
  // longer names are cut.
  for (uint32_t i = 0; name[i] && at + 1 < sizeof key; ++i) key[at++] = name[i];
  key[at] = 0;
  // Length decides before content, so a 4-byte string such as "abc" with its NUL is reported as
  // 0x61626300, not as text.
  if (length == 8) {
    report_hex64(key, big_endian64(value));
  } else if (length == 4) {
    report_hex(key, big_endian(value));
  } else if (printable_string(value, length)) {
    report_text(key, reinterpret_cast<const char*>(value));
  } else {
    report_hex(key, length);  // length only
  }
}

bool begins_with(const char* s, const char* prefix) {
  while (*prefix && *s == *prefix) ++s, ++prefix;
  return *prefix == 0;
}

} // namespace

void report_device_tree(uint32_t address, uefi_handover* uefi, tree_devices* devices) {
  if (address == 0 || (address & 3) != 0) {
    report_text("fdt", "none");
    return;
  }
  const auto* tree = reinterpret_cast<const uint8_t*>(address);
  if (big_endian(tree) != fdt_magic) {
    report_text("fdt", "none");
    return;
  }
  report_hex("fdt_size", big_endian(tree + 4));

  const uint8_t* reservations = tree + big_endian(tree + 16);
  uint32_t count = 0;
  // Entries are 16 bytes, address then size. The count ends at the first entry whose 64-bit size
  // is zero; the address is not looked at.
  while (big_endian(reservations + 16 * count + 8) != 0 || big_endian(reservations + 16 * count + 12) != 0)
    ++count;
  report_hex("fdt_memrsv", count);

  const uint8_t* p = tree + big_endian(tree + 8);
  const char* strings = reinterpret_cast<const char*>(tree + big_endian(tree + 12));
  int depth = 0;
  bool in_chosen = false;
  bool in_pci_host = false;
  for (;;) {
    const uint32_t token = big_endian(p);
    p += 4;
    if (token == token_begin_node) {
      const char* name = reinterpret_cast<const char*>(p);
      ++depth;
      // The root is depth 1, so its children are depth 2. Deeper nodes leave both flags set, which
      // is why the property tests below check the depth again.
      if (depth == 2) in_chosen = equal(name, "chosen");
      if (depth == 2) in_pci_host = begins_with(name, "pcie@");
      // The name's NUL counts before padding: "chosen" takes 8 bytes, the root's empty name 4.
      p += padded(string_length(name) + 1);
    } else if (token == token_end_node) {
      // Must come before the decrement, while depth still belongs to the node being closed.
      if (depth == 2) in_chosen = in_pci_host = false;
      --depth;
    } else if (token == token_prop) {
      const uint32_t length = big_endian(p);
      if (length > max_property_length) {  // negative: the walk would not move forward
        report_text("fdt_walk", "bad length");
        report_tree_notes();
        break;
      }
      const char* name = strings + big_endian(p + 4);
      note_tree_property(name, p + 8, length, in_chosen && depth == 2);
      if (in_chosen && depth == 2) {
        report_property(name, p + 8, length);
        collect_uefi(name, p + 8, length, uefi);
      }
      if (in_pci_host && depth == 2 && length == 16 && equal(name, "reg")) {
        devices->pci_ecam = big_endian64(p + 8);
        devices->pci_ecam_size = big_endian64(p + 16);
      }
      if (depth == 1 && equal(name, "#address-cells")) report_hex("root_address_cells", big_endian(p + 8));
      if (depth == 1 && equal(name, "#size-cells")) report_hex("root_size_cells", big_endian(p + 8));
      // Skips the length and name-offset words, then the padded value: a 5-byte value advances p
      // by 16.
      p += 8 + padded(length);
    } else if (token == token_nop) {
      continue;
    } else {
      if (token != token_end) report_text("fdt_walk", "bad token");
      report_tree_notes();
      break;
    }
  }
}

} // namespace ktest
