// SPDX-License-Identifier: BSD-2-Clause
// The processor registers the stub reads, as the test sets them.
#pragma once
#include <cstdint>

namespace boot_test {

struct fake_cpu_registers {
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  uint32_t id_mmfr0;
  int hsctlr_reads_outside_hyp;  // HSCTLR is not accessible outside HYP mode
};

constexpr uint32_t cpsr_svc_masked = 0x600001d3;  // SVC, A, I and F masked
constexpr uint32_t cpsr_hyp = 0x600001da;
constexpr uint32_t sctlr_mmu_on = 0x00c5187d;
constexpr uint32_t sctlr_mmu_off = 0x00c50078;
constexpr uint32_t hsctlr_mmu_on = 0x30c5187d;
constexpr uint32_t id_mmfr0_lpae = 0x10201105;  // VMSA field 5

extern fake_cpu_registers fake_cpu;

// SVC mode, MMU on, LPAE present.
void reset_fake_cpu();

}  // namespace boot_test
