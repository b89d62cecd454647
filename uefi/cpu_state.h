// SPDX-License-Identifier: BSD-2-Clause
// Processor state table: the mode and system control register at the
// stub's start and after the exit from boot services, published for the
// kernel as a configuration table; processors without the Large Physical
// Address Extension are refused.
#pragma once
#include "uefi/efi.h"

extern "C" {

struct cpu_state_record {
  uint32_t entry_psr;
  uint32_t entry_sctlr;  // HSCTLR when entry_psr names HYP mode, else SCTLR
  uint32_t exit_psr;
  uint32_t exit_sctlr;
};

extern EFI_GUID cpu_state_table_guid;
extern cpu_state_record* cpu_state;

// Reports the entry mode, publishes the record and checks for LPAE.
EFI_STATUS check_processor_state();

// Completes the record after the exit from boot services; no firmware call.
void record_exit_cpu_state();
}
