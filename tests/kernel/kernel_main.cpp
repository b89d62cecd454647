// SPDX-License-Identifier: BSD-2-Clause
// The project's test kernel: reports the state it was entered with on the
// QEMU virt PL011 UART, checks its own image, and ends QEMU through ARM
// semihosting with the verdict as exit status. Lines read "KTEST key=value".
#include <stdint.h>

#include "tests/kernel/page_directory.h"
#include "tests/kernel/report.h"

// Hidden: the kernel has no offset table, everything is reached PC-relatively.
#pragma GCC visibility push(hidden)
extern "C" {
extern uint32_t kernel_image_crc;
extern uint32_t kernel_image_size;
void kernel_main(const ktest::entry_record* entry);
uint32_t semihosting_call(uint32_t op, const void* arg);
}
#pragma GCC visibility pop

namespace ktest {
namespace {

constexpr uint32_t sctlr_m = 1u << 0;
constexpr uint32_t sctlr_c = 1u << 2;
constexpr uint32_t mode_hyp = 0x1a;
constexpr uint32_t semihosting_exit_extended = 0x20;
constexpr uint32_t adp_stopped_application_exit = 0x20026;

uint32_t crc_table[256];

// Bitwise-reflected CRC-32, with the table rebuilt on each call. Bytes 8 to 11 count as zero, so a
// checksum stored there does not affect the result.
uint32_t image_crc(const uint8_t* image, uint32_t size) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
    crc_table[i] = c;
  }
  const uint32_t crc_offset = 8;
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t byte = (i >= crc_offset && i < crc_offset + 4) ? 0 : image[i];
    crc = crc_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  }
  return ~crc;
}

[[noreturn]] void exit_qemu(uint32_t status) {
  // The extended exit call takes the address of a two-word block, reason then status, which is how
  // the status reaches QEMU's exit code.
  const uint32_t block[2] = {adp_stopped_application_exit, status};
  semihosting_call(semihosting_exit_extended, block);
  // Keeps the noreturn promise if the semihosting call comes back.
  for (;;) {
  }
}

} // namespace
} // namespace ktest

extern "C" void kernel_main(const ktest::entry_record* entry) {
  using namespace ktest;
  bool pass = true;
  const uint32_t mode = entry->cpsr & 0x1f;
  report_hex("entry", entry->entry_address);
  report_hex("r0", entry->r0);
  report_hex("r1", entry->r1);
  report_hex("r2", entry->r2);
  report_hex("cpsr", entry->cpsr);
  report_hex("sctlr", entry->sctlr);
  if (mode == mode_hyp) report_hex("hsctlr", entry->hsctlr);
  report_hex("counter_high", entry->counter_high);
  report_hex("counter_low", entry->counter_low);

  pass &= check("r0_zero", entry->r0 == 0);
  pass &= check("mmu_dcache_off", (entry->sctlr & (sctlr_m | sctlr_c)) == 0);
  if (mode == mode_hyp) pass &= check("hyp_mmu_dcache_off", (entry->hsctlr & (sctlr_m | sctlr_c)) == 0);

  const auto* image = reinterpret_cast<const uint8_t*>(entry->entry_address);
  const uint32_t size = kernel_image_size;
  report_hex("size", size);
  pass &= check("crc", size > 16 && image_crc(image, size) == kernel_image_crc);

  pass &= report_page_directory(entry->entry_address);
  uefi_handover uefi{};
  tree_devices devices{};
  report_device_tree(entry->r2, &uefi, &devices);
  if (uefi.system_table != 0) report_uefi(uefi, entry->entry_address);
  report_pci_bridges(devices);

  report_text("verdict", pass ? "pass" : "fail");
  exit_qemu(pass ? 0 : 1);
}
