// SPDX-License-Identifier: BSD-2-Clause
// Puts the stub's settings back to the values they have in a freshly loaded
// image, so every test starts like a boot.
#include "fake_cpu.h"
#include "fake_firmware.h"
#include "fake_kernel_image.h"
#include "fake_startup.h"
#include "uefi/boot_main.h"
#include "uefi/cpu_state.h"
#include "uefi/console.h"
#include "uefi/graphics_request.h"
#include "uefi/options.h"
#include "uefi/system_table.h"

namespace boot_test {

void reset_stub_settings() {
  saved_system_table = nullptr;
  runtime_virtual_base = 0x20000000;
  runtime_identity_mapped = 0;
  message_threshold = 7;
  opt_noinitrd = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  framebuffer_request = {};
  cpu_state = nullptr;
  reset_fake_cpu();
  reset_kernel_image();
  reset_startup_record();
}

}  // namespace boot_test
