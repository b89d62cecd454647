// SPDX-License-Identifier: BSD-2-Clause
#include "fake_kernel_image.h"

#include "uefi/kernel_placement.h"

// Holds the kernel size and bss size that tests set, the first as four separate bytes.
uint8_t payload_size_word[4];
uint32_t kernel_bss_size_word;

namespace boot_test {

void set_kernel_image(uint32_t size, uint32_t bss) {
  // Lowest byte first: 0x602080 becomes 80 20 60 00.
  for (int i = 0; i < 4; ++i) payload_size_word[i] = static_cast<uint8_t>(size >> (8 * i));
  kernel_bss_size_word = bss;
}

void reset_kernel_image() { set_kernel_image(default_kernel_size, default_kernel_bss); }

}  // namespace boot_test
