// SPDX-License-Identifier: BSD-2-Clause
// Reading and checking a boot image's layout from the file alone (no ELF
// symbols): image header, PE/COFF headers, extension table, payload and the
// bounds that follow from them. Host tools only.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boot_tools {

// One value that a reader finds in the image or derives from it. Names are
// "group.field" with the groups header, pe, text, data, pad, ext, payload and
// derived, so that a failure names the value that breaks a rule.
struct layout_value {
  std::string name;
  std::optional<uint32_t> offset;  // where the value lies in the file; none when derived
  uint32_t value = 0;
  unsigned width = 4;              // bytes in the file: 1, 2 or 4
  std::string text;                // printable form of signatures and section names
};

struct layout_failure {
  std::string name;  // the value that breaks the rule
  std::string message;
};

struct layout_report {
  std::vector<layout_value> values;      // in the order a reader meets them
  std::vector<layout_failure> failures;  // empty when every rule holds
};

// Reads every layout word of the image and checks it against the layout's
// rules. Never reads outside the image: a short or garbled file gives
// failures, not a crash.
layout_report inspect_image(std::span<const uint8_t> image);

} // namespace boot_tools
