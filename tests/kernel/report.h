// SPDX-License-Identifier: BSD-2-Clause
// Line reports of the test kernel on the PL011 UART of QEMU's virt machine.
#pragma once
#include <stdint.h>

namespace ktest {

struct entry_record {
  uint32_t r0, r1, r2, cpsr, sctlr, hsctlr, entry_address;
  uint32_t counter_low, counter_high;  // virtual counter at entry
};

void report_hex(const char* key, uint32_t value);
void report_hex64(const char* key, uint64_t value);
void report_text(const char* key, const char* value);
// Reports "check_NAME=ok" or "=FAIL" and returns ok.
bool check(const char* name, bool ok);
// What the UEFI boot stub left in "/chosen" (all zero on the classic entry).
struct uefi_handover {
  uint64_t system_table, mmap_start;
  uint32_t mmap_size, desc_size, desc_version;
};

// Devices of the tree that the kernel looks at itself: the PCI host's ECAM
// window (0 when the tree has none).
struct tree_devices {
  uint64_t pci_ecam, pci_ecam_size;
};

// Reports what the kernel needs to see of the tree at r2, if it is one, and
// collects the UEFI properties of "/chosen" and the devices.
void report_device_tree(uint32_t address, uefi_handover* uefi, tree_devices* devices);

// Reports the PCI-to-PCI bridges of bus 0 and their command registers.
void report_pci_bridges(const tree_devices& devices);

// Reports the fields of the framebuffer description when guid is its
// table's; false for any other table.
bool report_framebuffer_table(const uint8_t* guid, const uint8_t* table);

// Reports the system table, the runtime part of the memory map, the
// descriptor holding kernel_address and the configuration tables that the
// stub handed over.
void report_uefi(const uefi_handover& uefi, uint32_t kernel_address);

} // namespace ktest
