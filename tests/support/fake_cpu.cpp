// SPDX-License-Identifier: BSD-2-Clause
#include "fake_cpu.h"

#include "uefi/cpu_registers.h"

namespace boot_test {

// Tests set one global register record that the read functions return.
fake_cpu_registers fake_cpu;

void reset_fake_cpu() {
  fake_cpu = {cpsr_svc_masked, sctlr_mmu_on, hsctlr_mmu_on, id_mmfr0_lpae, 0};
}

}  // namespace boot_test

using boot_test::fake_cpu;

uint32_t read_cpsr() { return fake_cpu.cpsr; }
uint32_t read_sctlr() { return fake_cpu.sctlr; }
uint32_t read_id_mmfr0() { return fake_cpu.id_mmfr0; }
uint32_t read_hsctlr() {
  // A read outside HYP mode is counted yet still returns the value, so a test can check the count
  // afterwards.
  if ((fake_cpu.cpsr & psr_mode_mask) != psr_mode_hyp) ++fake_cpu.hsctlr_reads_outside_hyp;
  return fake_cpu.hsctlr;
}
