// SPDX-License-Identifier: BSD-2-Clause
// The image's record of its kernel (payload size word, bss size word of the
// extension table) as the test sets it; by default a kernel of the test
// kernel's size, well inside the stub's least reservation.
#pragma once
#include <cstdint>

namespace boot_test {

constexpr uint32_t default_kernel_size = 0x602080;
constexpr uint32_t default_kernel_bss = 0x4428;

void set_kernel_image(uint32_t size, uint32_t bss);
void reset_kernel_image();

}  // namespace boot_test
