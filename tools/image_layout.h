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

// One record of the stream's index.
struct payload_block {
  uint64_t unpadded_size;      // block header, compressed data and check, without padding
  uint64_t uncompressed_size;
};

// Where the payload lies and what its index says, once the stream has been
// found whole between the extension table and the size word.
struct payload_place {
  uint32_t start = 0;      // the stream header
  uint32_t end = 0;        // the size word, right after the stream footer
  uint32_t size_word = 0;  // its value: the kernel's size
  uint8_t check = 0;       // integrity check ID of the stream flags
  std::vector<payload_block> blocks;
};

struct layout_report {
  std::vector<layout_value> values;      // in the order a reader meets them
  std::vector<layout_failure> failures;  // empty when every rule holds
  std::optional<payload_place> payload;
};

// A number as the tools' messages show it: 0x and lower-case hex digits.
std::string hex(uint64_t value);

// Why the file cannot be a boot image at all (too short for the image
// header, or neither of the header's magic words in place); none when it
// may be one, however broken. A file that is one but has a single word
// damaged still counts as an image, so that the damage is named.
std::optional<std::string> not_a_boot_image(std::span<const uint8_t> file);

// Reads every layout word of the image and checks it against the layout's
// rules. Never reads outside the image: a short or garbled file gives
// failures, not a crash.
layout_report inspect_image(std::span<const uint8_t> image);

} // namespace boot_tools
