// The processor registers the stub reads: the status register, the system
// control register (SCTLR, or HSCTLR in HYP mode) and ID_MMFR0. In test
// builds the values come from the test (see tests/support/fake_cpu.h).
#pragma once
#include "uefi/visibility.h"

#include <stdint.h>

constexpr uint32_t psr_mode_mask = 0x1f;
constexpr uint32_t psr_mode_hyp = 0x1a;
constexpr uint32_t sctlr_mmu_enable = 0x1;
constexpr uint32_t id_mmfr0_vmsa_mask = 0xf;

#if defined(BOOT_HOST_TEST)
extern "C" {
uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();
}
#else
inline uint32_t read_cpsr() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}

// SCTLR: CP15 c1, c0, 0 (opc1 0).
inline uint32_t read_sctlr() {
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
  return v;
}

// HSCTLR: CP15 c1, c0, 0 (opc1 4); readable in HYP mode only.
inline uint32_t read_hsctlr() {
  uint32_t v;
  asm volatile("mrc p15, 4, %0, c1, c0, 0" : "=r"(v));
  return v;
}

// ID_MMFR0: CP15 c0, c1, 4 (opc1 0).
inline uint32_t read_id_mmfr0() {
  uint32_t v;
  asm volatile("mrc p15, 0, %0, c0, c1, 4" : "=r"(v));
  return v;
}
#endif

// The system control register of the mode that psr names.
inline uint32_t read_mode_sctlr(uint32_t psr) {
  return (psr & psr_mode_mask) == psr_mode_hyp ? read_hsctlr() : read_sctlr();
}
