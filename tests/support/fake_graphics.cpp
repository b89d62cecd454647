// SPDX-License-Identifier: BSD-2-Clause
#include "tests/support/fake_graphics.h"

namespace boot_test {

namespace {
// The 64-bit type makes number * framebuffer_stride a 64-bit product: mode 256 gives 0x100000000,
// which 32 bits could not hold.
constexpr UINT64 framebuffer_stride = 0x1000000;
char console_out_marker;  // the marker protocol has no interface of its own
}  // namespace

fake_graphics_output::fake_graphics_output(std::vector<fake_mode> modes, UINT32 current,
                                           bool console_out)
    : modes_(std::move(modes)) {
  protocol_.QueryMode = query_mode;
  protocol_.SetMode = set_mode;
  protocol_.Mode = &mode_;
  mode_.MaxMode = static_cast<UINT32>(modes_.size());
  mode_.Info = &info_;
  mode_.SizeOfInfo = sizeof info_;
  // Needs modes_ already filled: a current at or past the end of the list throws std::out_of_range
  // here, before a handle exists.
  switch_to(current);
  fake_firmware& fw = fake_firmware::current();
  handle_ = fw.new_handle();
  fw.install_protocol(handle_, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &protocol_);
  if (console_out) fw.install_protocol(handle_, EFI_CONSOLE_OUT_DEVICE_GUID, &console_out_marker);
}

void fake_graphics_output::set_framebuffer_base(UINT64 base) {
  framebuffer_base_ = base;
  // Re-entering the current mode recomputes FrameBufferBase. With mode 2 and base 0x80000000 it
  // becomes 0x82000000, and nothing is added to set.
  switch_to(mode_.Mode);
}

fake_graphics_output& fake_graphics_output::of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self) {
  return *reinterpret_cast<fake_graphics_output*>(self);
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION fake_graphics_output::info_of(UINT32 number) const {
  const fake_mode& m = modes_.at(number);
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = m.width;
  info.VerticalResolution = m.height;
  info.PixelFormat = m.format;
  info.PixelInformation = m.masks;
  info.PixelsPerScanLine = m.pixels_per_line ? m.pixels_per_line : m.width;
  return info;
}

void fake_graphics_output::switch_to(UINT32 number) {
  mode_.Mode = number;
  // Overwritten in place, so the mode_.Info pointer set in the constructor stays valid across mode
  // changes.
  info_ = info_of(number);
  mode_.FrameBufferBase = framebuffer_base_ + number * framebuffer_stride;
}

EFI_STATUS EFIAPI fake_graphics_output::query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self,
                                                   UINT32 number, UINTN* size,
                                                   EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  fake_firmware& fw = fake_firmware::current();
  fake_graphics_output& g = of(self);
  if (auto s = fw.enter("GOP.QueryMode")) return *s;
  g.queried.push_back(number);
  // Tested against the list itself, not MaxMode, which set_max_mode can raise past it; info_of
  // would throw for such a number.
  if (number >= g.modes_.size() || g.query_fails.count(number))
    return fw.leave(EFI_DEVICE_ERROR);
  // Ends this call before AllocatePool, a service with its own log entry and faults, begins; hence
  // the plain returns below.
  fw.leave(EFI_SUCCESS);
  // The answer is the caller's to free, as from a real firmware.
  void* buffer = nullptr;
  // sizeof does not evaluate **info, so the caller's pointer may be uninitialized. If allocation
  // fails, *info and *size stay untouched.
  if (fw.boot().AllocatePool(EfiBootServicesData, sizeof **info, &buffer) != EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  auto* answer = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer);
  *answer = g.info_of(number);
  *info = answer;
  *size = sizeof *answer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_graphics_output::set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self,
                                                 UINT32 number) {
  fake_firmware& fw = fake_firmware::current();
  fake_graphics_output& g = of(self);
  if (auto s = fw.enter("GOP.SetMode")) return *s;
  // Recorded before the checks, so set also holds refused numbers, but not calls stopped by fault
  // injection.
  g.set.push_back(number);
  // Takes precedence over the range check and leaves the current mode as it was.
  if (g.set_mode_status != EFI_SUCCESS) return fw.leave(g.set_mode_status);
  if (number >= g.modes_.size()) return fw.leave(EFI_UNSUPPORTED);
  g.switch_to(number);
  return fw.leave(EFI_SUCCESS);
}

}  // namespace boot_test
