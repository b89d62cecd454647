// SPDX-License-Identifier: BSD-2-Clause
// Load options of any content and size: the conversion reads no unit past
// LoadOptionsSize (the input lies in a buffer of exactly that size), the
// command line stays below 1024 bytes inside a buffer of the reported size,
// and the stub options read it without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/support/text_firmware.h"
#include "uefi/command_line.h"
#include "uefi/console.h"
#include "uefi/options.h"

extern "C" __attribute__((weak)) void parse_efifb_items(const char* items) {
  if (std::strlen(items) > 1023) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot_test::text_firmware firmware;  // a buffer left live aborts
  message_threshold = 7;
  std::unique_ptr<uint8_t[]> options(new uint8_t[size ? size : 1]);
  std::memcpy(options.get(), data, size);
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = options.get();
  image.LoadOptionsSize = static_cast<UINT32>(size);

  int32_t cmdline_size = -1;
  char* cmdline = command_line_from_load_options(&image, &cmdline_size);
  if (!cmdline) std::abort();
  size_t length = std::strlen(cmdline);
  if (cmdline_size < 1 || cmdline_size > 1024 || length + 1 > static_cast<size_t>(cmdline_size))
    std::abort();

  if (read_stub_options(cmdline) != EFI_SUCCESS) std::abort();
  firmware.release(cmdline);
  return 0;
}
