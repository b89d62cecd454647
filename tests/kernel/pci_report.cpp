// SPDX-License-Identifier: BSD-2-Clause
// What the test kernel reports of the PCI bus behind the tree's ECAM window:
// every PCI-to-PCI bridge on bus 0 with its command register ("KTEST
// pci_bridge.N=DEVICE,COMMAND"), so that a test sees whether bus-mastering
// was left on. Configuration space is read directly; the MMU is off.
#include "tests/kernel/report.h"

namespace ktest {
namespace {

constexpr uint32_t device_shift = 15;  // ECAM: bus << 20 | device << 15 | function << 12
constexpr uint32_t devices_per_bus = 32;
constexpr uint32_t vendor_offset = 0x00, command_offset = 0x04, class_offset = 0x0a;
constexpr uint16_t no_device = 0xffff;
constexpr uint16_t class_bridge = 0x0604;

uint16_t config_read16(uint32_t function_base, uint32_t offset) {
  return *reinterpret_cast<volatile const uint16_t*>(function_base + offset);
}

char hex_digit(uint32_t v) { return "0123456789abcdef"[v & 0xf]; }

} // namespace

void report_pci_bridges(const tree_devices& devices) {
  // Only a window the processor reaches with the MMU off, holding bus 0.
  if (devices.pci_ecam == 0 || devices.pci_ecam + devices.pci_ecam_size > (1ull << 32) ||
      devices.pci_ecam_size < (1u << 20))
    return;
  const uint32_t ecam = static_cast<uint32_t>(devices.pci_ecam);
  uint32_t bridges = 0;
  for (uint32_t device = 0; device < devices_per_bus; ++device) {
    const uint32_t function = ecam + (device << device_shift);
    if (config_read16(function, vendor_offset) == no_device) continue;
    if (config_read16(function, class_offset) != class_bridge) continue;
    const uint16_t command = config_read16(function, command_offset);
    char key[24] = "pci_bridge.";
    key[11] = static_cast<char>('0' + bridges++);
    key[12] = 0;
    char value[16];
    value[0] = hex_digit(device >> 4);
    value[1] = hex_digit(device);
    value[2] = ',';
    for (int i = 0; i < 4; ++i) value[3 + i] = hex_digit(command >> (12 - 4 * i));
    value[7] = 0;
    report_text(key, value);
  }
  report_hex("pci_bridge_count", bridges);
}

} // namespace ktest
