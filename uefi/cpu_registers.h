// SPDX-License-Identifier: BSD-2-Clause
// The processor registers the stub reads: the status register, the system
// control register (SCTLR, or HSCTLR in HYP mode) and ID_MMFR0. In test
// builds the values come from the test (see tests/support/fake_cpu.h).
#pragma once
#include <stdint.h>

#include "startup/processor_bits.h"

#if defined(BOOT_HOST_TEST)
extern "C" {
uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();
}
#else
#include "startup/cp15.h"

#define CPU_REGISTERS_TEXT_(...) #__VA_ARGS__
#define CPU_REGISTERS_TEXT(...) CPU_REGISTERS_TEXT_(__VA_ARGS__)
// One CP15 register read: mrc p15, opc1, rd, CRn, CRm, opc2.
#define CPU_REGISTERS_READ_CP15(opc1, reg)                                  \
  uint32_t v;                                                               \
  asm volatile("mrc p15, " CPU_REGISTERS_TEXT(opc1) ", %0, " CPU_REGISTERS_TEXT(reg) \
               : "=r"(v));                                                  \
  return v

inline uint32_t read_cpsr() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v));
  return v;
}
inline uint32_t read_sctlr() { CPU_REGISTERS_READ_CP15(0, CP15_SCTLR); }
// Readable in HYP mode only.
inline uint32_t read_hsctlr() { CPU_REGISTERS_READ_CP15(CP15_HYP_OPC, CP15_HSCTLR); }
inline uint32_t read_id_mmfr0() { CPU_REGISTERS_READ_CP15(0, CP15_ID_MMFR0); }
#endif

// The system control register of the mode that psr names.
inline uint32_t read_mode_sctlr(uint32_t psr) {
  return (psr & psr_mode_mask) == psr_mode_hyp ? read_hsctlr() : read_sctlr();
}
