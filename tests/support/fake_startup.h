// SPDX-License-Identifier: BSD-2-Clause
// Stand-ins for the start-up path's routines that the stub calls: they
// record what they are given, and uefi_startup_entry ends the boot by
// throwing kernel_entered.
#pragma once
#include <cstdint>

namespace boot_test {

struct kernel_entered {
  uint32_t kernel_addr;
  uint32_t fdt_addr;
  uint32_t fdt_size;
};

struct startup_record {
  int offset_table_corrections;
  // Firmware calls made before the first correction (-1: none happened).
  int calls_before_correction;
};

extern startup_record startup_calls;

void reset_startup_record();

}  // namespace boot_test
