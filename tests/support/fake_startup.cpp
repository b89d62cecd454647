// SPDX-License-Identifier: BSD-2-Clause
#include "fake_startup.h"

#include "fake_firmware.h"
#include "uefi/startup_entry.h"

namespace boot_test {

// Records offset table corrections and turns the kernel entry into an exception carrying its
// arguments.
startup_record startup_calls;

void reset_startup_record() { startup_calls = {0, -1}; }

}  // namespace boot_test

using boot_test::startup_calls;

void correct_offset_table() {
  // The old count is 0 just for the first correction after a reset, so later ones keep the first
  // snapshot.
  if (startup_calls.offset_table_corrections++ == 0)
    startup_calls.calls_before_correction =
        static_cast<int>(boot_test::fake_firmware::current().calls().size());
}

void uefi_startup_entry(uint32_t kernel_addr, uint32_t fdt_addr, uint32_t fdt_size) {
  throw boot_test::kernel_entered{kernel_addr, fdt_addr, fdt_size};
}
