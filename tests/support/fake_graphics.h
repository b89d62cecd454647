// SPDX-License-Identifier: BSD-2-Clause
// Graphics outputs for the fake firmware: each has its own mode list and
// current mode, QueryMode can fail for chosen mode numbers and SetMode can
// fail. QueryMode answers in pool memory that the caller must free. Calls are
// recorded as "GOP.QueryMode" and "GOP.SetMode" and take part in the fake's
// fault injection.
#pragma once
#include <set>
#include <vector>

#include "tests/support/fake_firmware.h"

namespace boot_test {

struct fake_mode {
  UINT32 width;
  UINT32 height;
  EFI_GRAPHICS_PIXEL_FORMAT format;
  EFI_PIXEL_BITMASK masks;
  UINT32 pixels_per_line;  // 0: the width
};

class fake_graphics_output {
  // The first member: of() turns the firmware's protocol pointer back into
  // the object.
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol_{};

 public:
  // Installs the output on a new handle of the current fake firmware, with
  // the console-output marker when console_out is set.
  fake_graphics_output(std::vector<fake_mode> modes, UINT32 current, bool console_out);
  fake_graphics_output(const fake_graphics_output&) = delete;
  fake_graphics_output& operator=(const fake_graphics_output&) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol() { return &protocol_; }
  EFI_HANDLE handle() const { return handle_; }
  UINT32 current_mode() const { return mode_.Mode; }

  // The framebuffer of mode n lies at framebuffer_base + n * 16 MB.
  void set_framebuffer_base(UINT64 base);
  void set_max_mode(UINT32 max_mode) { mode_.MaxMode = max_mode; }

  std::set<UINT32> query_fails;           // these numbers fail QueryMode
  EFI_STATUS set_mode_status = EFI_SUCCESS;
  std::vector<UINT32> queried;            // QueryMode's numbers, in order
  std::vector<UINT32> set;                // SetMode's numbers, in order

 private:
  static EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number,
                                      UINTN* size, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  static EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number);
  static fake_graphics_output& of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self);
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(UINT32 number) const;
  void switch_to(UINT32 number);

  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode_{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_{};
  std::vector<fake_mode> modes_;
  UINT64 framebuffer_base_ = 0x40000000;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace boot_test
