// SPDX-License-Identifier: BSD-2-Clause
// Report on the boot page directory that the image left below the kernel.
#pragma once
#include <stdint.h>

namespace ktest {

// Reads the 16 KB directory below kernel_address. Absent (no descriptor at
// entry 0, e.g. the caches were never turned on): reports "pagedir=absent"
// and returns true. Present: reports its address, the RAM window and the
// cacheable sections outside the window (the image's code and a self-copy's
// code), and returns
// whether every descriptor is what the ARMv7 map must hold.
bool report_page_directory(uint32_t kernel_address);

} // namespace ktest
