// SPDX-License-Identifier: BSD-2-Clause
#include "stub_test_helpers.h"

#include <libfdt.h>

#include "uefi/boot_main.h"

namespace boot_test {

// Builds expected console text and big-endian bytes, looks into device trees through libfdt and
// runs a whole boot. A message of "\x01", "6" and "hello" becomes "EFI stub: hello", while text
// without the marker passes unchanged.
std::string stub_line(const char* message) {
  std::string m = message;
  if (m.size() >= 2 && m[0] == '\x01') m = "EFI stub: " + m.substr(2);
  return m;
}

std::string stub_lines(std::initializer_list<const char*> messages) {
  std::string out;
  for (const char* m : messages) out += stub_line(m);
  return out;
}

bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

bytes be64(uint64_t v) {
  // High word first: 0x100000002 gives 00 00 00 01 00 00 00 02.
  bytes out = be32(uint32_t(v >> 32));
  bytes low = be32(uint32_t(v));
  out.insert(out.end(), low.begin(), low.end());
  return out;
}

std::optional<bytes> tree_property(const void* fdt, const char* path, const char* name) {
  int node = fdt_path_offset(fdt, path);
  // libfdt reports a missing node as a negative error code.
  if (node < 0) return std::nullopt;
  int length = 0;
  auto* p = static_cast<const uint8_t*>(fdt_getprop(fdt, node, name, &length));
  if (p == nullptr) return std::nullopt;
  // A property without a value gives an empty vector, which differs from the nullopt of an absent
  // one.
  return bytes(p, p + length);
}

std::vector<std::string> tree_property_names(const void* fdt, const char* path) {
  std::vector<std::string> out;
  int node = fdt_path_offset(fdt, path);
  if (node < 0) return out;
  int prop;
  fdt_for_each_property_offset(prop, fdt, node) {
    const char* name = nullptr;
    fdt_getprop_by_offset(fdt, prop, &name, nullptr);
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> tree_subnodes(const void* fdt, const char* path) {
  std::vector<std::string> out;
  int node = fdt_path_offset(fdt, path);
  if (node < 0) return out;
  int child;
  fdt_for_each_subnode(child, fdt, node) out.push_back(fdt_get_name(fdt, child, nullptr));
  return out;
}

boot_result run_boot(fake_firmware& firmware) {
  try {
    return {uefi_boot_main(firmware.image_handle(), firmware.system_table()), std::nullopt};
  } catch (const kernel_entered& entered) {
    // Reaching the kernel arrives as an exception, so no status was returned and EFI_SUCCESS is
    // filled in. Test entry to tell this from a normal return.
    return {EFI_SUCCESS, entered};
  }
}

}  // namespace boot_test
