// SPDX-License-Identifier: BSD-2-Clause
// What the test kernel reports of the UEFI hand-over: the system table's
// signature, the runtime descriptors of the final memory map ("KTEST
// mmap_rt.N=PHYS,VIRT,PAGES"), the descriptor that holds the kernel's entry
// ("KTEST mmap_kernel=PHYS,PAGES,TYPE"), and the configuration tables ("KTEST
// cfg.N=GUID@ADDRESS"), with the processor state record's four words.
// Pointers that the firmware converted to virtual addresses are taken back
// to physical ones through the map.
#include "tests/kernel/report.h"
#include "tests/kernel/sources_report.h"

namespace ktest {
namespace {

// Turns the firmware's hand-over into KTEST lines, reading its structures as little-endian bytes
// at fixed offsets. report_uefi checks the signature, goes through the memory map for runtime
// descriptors and again for the kernel's, then lists the configuration tables. Table pointers pass
// through to_physical before they are read, so the memory map must still be intact at that point.
// Each line is built in a stack buffer and handed to report_text.
constexpr uint64_t system_table_signature = 0x5453595320494249ull;  // "IBI SYST"
constexpr uint64_t memory_runtime = 1ull << 63;
// Offsets of the 32-bit system table. An entry is a 16-byte GUID and a 4-byte pointer, hence the
// 20 bytes below.
constexpr uint32_t table_entries_offset = 64, table_pointer_offset = 68;
constexpr uint32_t table_entry_size = 20;
constexpr uint8_t cpu_state_guid[16] = {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49,
                                        0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2};

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

// Leaves out the type, the descriptor's first word, which report_kernel_descriptor reads from the
// map itself.
struct descriptor {
  uint64_t physical, virtual_start, pages, attribute;
};

descriptor read_descriptor(const uefi_handover& uefi, uint32_t index) {
  // The stride is the firmware's desc_size, which may be larger than the fields read here.
  const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(uefi.mmap_start)) +
                  index * uefi.desc_size;
  return {le64(p + 8), le64(p + 16), le64(p + 24), le64(p + 32)};
}

// Counted, not divided: the kernel links no division routines.
uint32_t descriptor_count(const uefi_handover& uefi) {
  uint32_t count = 0;
  // end is where the next descriptor would stop, so a partial one is not counted: with 48-byte
  // descriptors, a map of 144 or 150 bytes gives 3. A desc_size of 0 gives 0 instead of looping
  // forever.
  for (uint32_t end = uefi.desc_size; uefi.desc_size && end <= uefi.mmap_size; end += uefi.desc_size)
    ++count;
  return count;
}

// A runtime pointer may have been converted to its virtual address.
uint32_t to_physical(const uefi_handover& uefi, uint32_t address) {
  for (uint32_t i = 0; i < descriptor_count(uefi); ++i) {
    const descriptor d = read_descriptor(uefi, i);
    // Only runtime descriptors with a differing virtual start can have moved a pointer. With
    // physical 0x40000000, virtual 0x80000000 and 16 pages, 0x80001000 becomes 0x40001000.
    if (!(d.attribute & memory_runtime) || d.virtual_start == d.physical) continue;
    if (address >= d.virtual_start && address < d.virtual_start + d.pages * 4096)
      return static_cast<uint32_t>(address - d.virtual_start + d.physical);
  }
  // An address in no such range counts as physical already.
  return address;
}

// Writes prefix and decimal index into key, by repeated subtraction since there is no division.
// The four powers cover indexes up to 9999; the longest key here, "mmap_rt." with four digits,
// takes 13 bytes with its terminator.
void put_indexed(const char* prefix, uint32_t index, char* key) {
  uint32_t at = 0;
  while (prefix[at]) key[at] = prefix[at], ++at;
  bool leading = true;
  constexpr uint32_t powers[] = {1000, 100, 10, 1};
  for (uint32_t power : powers) {
    char digit = '0';
    while (index >= power) index -= power, ++digit;
    // Skips leading zeros but keeps later ones, and prints the last digit in any case: 0 gives
    // "0", 105 gives "105".
    if (digit != '0' || !leading || power == 1) key[at++] = digit, leading = false;
  }
  key[at] = 0;
}

// Moves the caller's out pointer past the digits, so that calls chain; the caller adds the
// terminator. Bits above the requested digits are dropped.
void hex_into(char*& out, uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    *out++ = "0123456789abcdef"[(value >> shift) & 0xf];
}

// The stub's reservation must hold the kernel from its entry to the end of
// its bss: the kernel sees how far its descriptor reaches.
void report_kernel_descriptor(const uefi_handover& uefi, uint32_t kernel_address) {
  for (uint32_t i = 0; i < descriptor_count(uefi); ++i) {
    const descriptor d = read_descriptor(uefi, i);
    // Comparing the distance from the start avoids adding the length to the address. The end is
    // exclusive: one page at 0x40000000 holds 0x40000fff but not 0x40001000.
    if (kernel_address < d.physical || kernel_address - d.physical >= d.pages * 4096) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(uefi.mmap_start)) +
                    i * uefi.desc_size;
    char value[64];
    char* out = value;
    hex_into(out, d.physical, 16);
    *out++ = ',';
    hex_into(out, d.pages, 8);
    *out++ = ',';
    hex_into(out, le32(p), 2);
    *out = 0;
    report_text("mmap_kernel", value);
    // The first match ends the search; without one, no mmap_kernel line appears.
    return;
  }
}

void report_memory_map(const uefi_handover& uefi) {
  uint32_t runtime = 0;
  for (uint32_t i = 0; i < descriptor_count(uefi); ++i) {
    const descriptor d = read_descriptor(uefi, i);
    if (!(d.attribute & memory_runtime)) continue;
    char key[16], value[64];
    // Numbers the runtime descriptors alone, so N is not the index in the map.
    put_indexed("mmap_rt.", runtime++, key);
    char* out = value;
    hex_into(out, d.physical, 16);
    *out++ = ',';
    hex_into(out, d.virtual_start, 16);
    *out++ = ',';
    hex_into(out, d.pages, 8);
    *out = 0;
    report_text(key, value);
  }
  report_hex("mmap_rt_count", runtime);
}

void report_configuration_tables(const uefi_handover& uefi, const uint8_t* system_table) {
  const uint32_t count = le32(system_table + table_entries_offset);
  // The array's own address may have been converted too, so it is taken back before any entry is
  // read.
  const auto* entries = reinterpret_cast<const uint8_t*>(
      static_cast<uintptr_t>(to_physical(uefi, le32(system_table + table_pointer_offset))));
  report_hex("cfg_count", count);
  // At most 64 entries are listed, though cfg_count gives the full number.
  for (uint32_t i = 0; i < count && i < 64; ++i) {
    const uint8_t* entry = entries + i * table_entry_size;
    const uint32_t table = to_physical(uefi, le32(entry + 16));
    char key[16], value[64];
    put_indexed("cfg.", i, key);
    char* out = value;
    // The GUID's first three fields are little-endian numbers and the last eight bytes print in
    // order: 01 02 03 04 05 06 opens as 04030201-0605.
    hex_into(out, le32(entry), 8);
    *out++ = '-';
    hex_into(out, uint32_t{entry[4]} | (uint32_t{entry[5]} << 8), 4);
    *out++ = '-';
    hex_into(out, uint32_t{entry[6]} | (uint32_t{entry[7]} << 8), 4);
    *out++ = '-';
    for (int b = 8; b < 16; ++b) {
      if (b == 10) *out++ = '-';
      hex_into(out, entry[b], 2);
    }
    *out++ = '@';
    hex_into(out, table, 8);
    *out = 0;
    report_text(key, value);
    report_source_table(entry, table);

    report_framebuffer_table(entry, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(table)));
    bool is_cpu_state = true;
    // One differing byte clears the flag for good.
    for (int b = 0; b < 16; ++b) is_cpu_state &= entry[b] == cpu_state_guid[b];
    if (is_cpu_state) {
      const auto* record = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(table));
      report_hex("cpu_state.entry_psr", le32(record));
      report_hex("cpu_state.entry_sctlr", le32(record + 4));
      report_hex("cpu_state.exit_psr", le32(record + 8));
      report_hex("cpu_state.exit_sctlr", le32(record + 12));
    }
  }
}

} // namespace

void report_uefi(const uefi_handover& uefi, uint32_t kernel_address) {
  const auto* system_table = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(uefi.system_table));
  // A failed signature is only reported; the steps below run either way.
  check("uefi_system_table_signature", le64(system_table) == system_table_signature);
  report_memory_map(uefi);
  report_kernel_descriptor(uefi, kernel_address);
  report_configuration_tables(uefi, system_table);
}

} // namespace ktest
