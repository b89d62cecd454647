// SPDX-License-Identifier: BSD-2-Clause
// The boot page directory as an ARMv7 processor walked it: an identity map of
// 1 MB sections, the 256 MB RAM window, the image's two code sections and
// those holding a self-copy's code cacheable and executable, everything else
// strongly ordered and execute-never.
#include "tests/kernel/page_directory.h"

#include "tests/kernel/report.h"

namespace ktest {
namespace {

constexpr uint32_t directory_size = 0x4000;
constexpr uint32_t entries = 4096;
constexpr uint32_t section_shift = 20;
constexpr uint32_t window_align_shift = 18;       // 256 KB
constexpr uint32_t window_sections = 256;         // 256 MB
constexpr uint32_t cacheable_desc = 0xc0e;        // section, B, C, full access
constexpr uint32_t strongly_ordered_desc = 0xc12; // section, XN, full access
// Outside the window: the two sections from the code's first byte, and the
// one or two that hold a self-copy's code. Each set is a run of consecutive
// sections, so there are at most two runs (one where they meet).
constexpr uint32_t max_extra = 4;
constexpr uint32_t max_extra_runs = 2;

constexpr uint32_t window_size = window_sections << section_shift;

// A window that reaches the top of the address space has its end wrap to a
// small number: then no section lies in it.
bool window_wraps(uint32_t window_start) { return window_start >= 0u - window_size; }

// Whether the section's base lies in [window start, window start + 256 MB).
bool in_window(uint32_t section, uint32_t window_start) {
  return !window_wraps(window_start) && (section << section_shift) - window_start < window_size &&
         (section << section_shift) >= window_start;
}

} // namespace

bool report_page_directory(uint32_t kernel_address) {
  const uint32_t address = (kernel_address - directory_size) & ~(directory_size - 1);
  const auto* directory = reinterpret_cast<const volatile uint32_t*>(address);
  const uint32_t first = directory[0];
  if (first != cacheable_desc && first != strongly_ordered_desc) {
    report_text("pagedir", "absent");
    return true;
  }
  report_hex("pagedir", address);
  const uint32_t window_start = address >> window_align_shift << window_align_shift;
  report_hex("pagedir_window", window_start);

  bool ok = true;
  uint32_t extra[max_extra] = {};
  uint32_t extra_count = 0;
  uint32_t extra_runs = 0;
  uint32_t last_extra = 0;
  uint32_t window_cacheable = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint32_t desc = directory[i];
    const uint32_t base = i << section_shift;
    const bool cacheable = desc == (base | cacheable_desc);
    if (!cacheable && desc != (base | strongly_ordered_desc)) {
      report_hex("pagedir_bad_index", i);
      report_hex("pagedir_bad_desc", desc);
      ok = false;
      continue;
    }
    if (in_window(i, window_start)) {
      window_cacheable += cacheable;
      continue;
    }
    if (!cacheable) continue;
    if (extra_count == 0 || last_extra != i - 1) ++extra_runs;
    if (extra_count < max_extra) extra[extra_count] = i;
    ++extra_count;
    last_extra = i;
  }
  report_hex("pagedir_window_cacheable", window_cacheable);
  for (uint32_t k = 0; k < extra_count && k < max_extra; ++k) report_hex("pagedir_code_section", extra[k] << section_shift);
  const uint32_t expected_window = window_wraps(window_start) ? 0 : window_sections;
  ok = ok && window_cacheable == expected_window && extra_count <= max_extra && extra_runs <= max_extra_runs;
  return check("pagedir", ok);
}

} // namespace ktest
