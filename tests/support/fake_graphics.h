// Graphics outputs for the fake boot services: each has its own mode list,
// a current mode, and can fail QueryMode for chosen numbers or SetMode.
// QueryMode answers in pool memory, which the caller must release.
#pragma once
#include <vector>

#include "tests/support/fake_boot_services.h"

namespace boot_test {

struct fake_mode {
  UINT32 width, height;
  EFI_GRAPHICS_PIXEL_FORMAT format;
  EFI_PIXEL_BITMASK masks;
  UINT32 pixels_per_line;  // 0: the width
};

struct fake_graphics_output {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};  // first: the stub's pointer leads back here
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  std::vector<fake_mode> modes;
  std::set<UINT32> query_fails;
  EFI_STATUS set_mode_status = EFI_SUCCESS;
  std::vector<UINT32> queried, set;
  UINT64 base_of_mode(UINT32 n) const { return framebuffer_base + n * 0x1000000ull; }
  UINT64 framebuffer_base = 0x40000000;

  fake_graphics_output(std::vector<fake_mode> list, UINT32 current) : modes(std::move(list)) {
    protocol.QueryMode = query_mode;
    protocol.SetMode = set_mode_fn;
    protocol.Mode = &mode;
    mode.MaxMode = static_cast<UINT32>(modes.size());
    mode.Info = &info;
    mode.SizeOfInfo = sizeof info;
    switch_to(current);
  }
  fake_graphics_output(const fake_graphics_output&) = delete;

  static EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const fake_mode& m) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION i{};
    i.HorizontalResolution = m.width;
    i.VerticalResolution = m.height;
    i.PixelFormat = m.format;
    i.PixelInformation = m.masks;
    i.PixelsPerScanLine = m.pixels_per_line ? m.pixels_per_line : m.width;
    return i;
  }
  void switch_to(UINT32 n) {
    mode.Mode = n;
    info = info_of(modes.at(n));
    mode.FrameBufferBase = base_of_mode(n);
  }

 private:
  static fake_graphics_output& self(EFI_GRAPHICS_OUTPUT_PROTOCOL* p) {
    return *reinterpret_cast<fake_graphics_output*>(p);
  }
  static EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* p, UINT32 n, UINTN* size,
                                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** out) {
    fake_graphics_output& g = self(p);
    EFI_STATUS status;
    if (fake_boot_services::get().fails("QueryMode", &status)) return status;
    g.queried.push_back(n);
    if (n >= g.modes.size() || g.query_fails.count(n)) return EFI_DEVICE_ERROR;
    auto* info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
        fake_boot_services::get().firmware_pool(sizeof **out));
    *info = info_of(g.modes[n]);
    *out = info;
    *size = sizeof *info;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI set_mode_fn(EFI_GRAPHICS_OUTPUT_PROTOCOL* p, UINT32 n) {
    fake_graphics_output& g = self(p);
    EFI_STATUS status;
    if (fake_boot_services::get().fails("SetMode", &status)) return status;
    g.set.push_back(n);
    if (g.set_mode_status != EFI_SUCCESS) return g.set_mode_status;
    if (n >= g.modes.size()) return EFI_UNSUPPORTED;
    g.switch_to(n);
    return EFI_SUCCESS;
  }
};

// Installs output on a new handle, with the console-output marker when asked.
inline EFI_HANDLE add_graphics_handle(fake_boot_services& fw, fake_graphics_output& output,
                                      bool console_out) {
  static char marker_interface;
  EFI_HANDLE h = fw.add_handle();
  fw.install(h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &output.protocol);
  if (console_out) fw.install(h, EFI_CONSOLE_OUT_DEVICE_GUID, &marker_interface);
  return h;
}

} // namespace boot_test
