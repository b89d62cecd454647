// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/graphics_request.h"

#include <string.h>

#include "uefi/efi.h"
#include "uefi/number_reader.h"

namespace {

constexpr char item_separator = ',';
constexpr uint32_t low_byte = 0xff;
constexpr char mode_prefix[] = "mode=";
constexpr size_t mode_prefix_length = sizeof mode_prefix - 1;

bool ends_item(const char* p) { return *p == item_separator || *p == '\0'; }

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// "mode=N", N read with base 0.
bool take_mode_number(const char* item, const char** end) {
  if (!has_prefix(item, mode_prefix)) return false;
  const char* p;
  // Base 0 lets the number be written in other bases: "mode=0x10" and "mode=020" both select 16.
  uint64_t number = string_to_u64(item + mode_prefix_length, &p, 0);
  if (!ends_item(p)) return false;
  framebuffer_request.kind = graphics_request_mode;
  framebuffer_request.mode_or_width = static_cast<uint32_t>(number);
  *end = p;
  return true;
}

// "WxH", optionally followed by "-rgb", "-bgr" or "-DEPTH"; all decimal. A
// suffix is a pixel format or a depth, never both.
bool take_resolution(const char* item, const char** end) {
  if (!is_decimal_digit(item[0])) return false;
  const char* p;
  uint64_t width = string_to_u64(item, &p, 10);
  // The digit check is needed because string_to_u64 returns 0 when it finds no digit: "800x" would
  // otherwise pass with height 0.
  if (p[0] != 'x' || !is_decimal_digit(p[1])) return false;
  uint64_t height = string_to_u64(p + 1, &p, 10);

  int32_t format = graphics_any_format;
  uint8_t depth = 0;
  if (*p == '-') {
    ++p;
    if (has_prefix(p, "rgb")) {
      format = PixelRedGreenBlueReserved8BitPerColor;
      p += 3;
    } else if (has_prefix(p, "bgr")) {
      format = PixelBlueGreenRedReserved8BitPerColor;
      p += 3;
    } else if (is_decimal_digit(*p)) {
      depth = static_cast<uint8_t>(string_to_u64(p, &p, 10) & low_byte);
    } else {
      return false;
    }
  }
  // Catches trailing text: "800x600-rgba" stops at the "a" and is refused before anything is
  // stored.
  if (!ends_item(p)) return false;
  framebuffer_request.kind = graphics_request_resolution;
  framebuffer_request.mode_or_width = static_cast<uint32_t>(width);
  framebuffer_request.height = static_cast<uint32_t>(height);
  framebuffer_request.pixel_format = format;
  framebuffer_request.depth = depth;
  *end = p;
  return true;
}

// A bare word such as "auto" or "list".
bool take_word(const char* item, const char* word, uint32_t kind, const char** end) {
  if (!has_prefix(item, word)) return false;
  const char* p = item + strlen(word);
  if (!ends_item(p)) return false;
  framebuffer_request.kind = kind;
  *end = p;
  return true;
}

bool take_item(const char* item, const char** end) {
  return take_mode_number(item, end) || take_resolution(item, end) ||
         take_word(item, "auto", graphics_request_auto, end) ||
         take_word(item, "list", graphics_request_list, end);
}

} // namespace

bool has_prefix(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

void parse_efifb_items(const char* items) {
  const char* p = items;
  while (*p != '\0') {
    const char* end;
    // On failure p still points at the item's start, so the scan runs on to the next separator; an
    // empty item, as in "auto,,list", needs no scan.
    if (take_item(p, &end)) {
      p = end;
    } else {
      while (!ends_item(p)) ++p;
    }
    if (*p == item_separator) ++p;
  }
}
