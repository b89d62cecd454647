// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/console.h"

#include <stdarg.h>

#include "uefi/format.h"
#include "uefi/system_table.h"

int32_t message_threshold = 7;

namespace {

constexpr char level_marker = 0x01;
constexpr char no_level_mark = 'c';
constexpr uint32_t chunk_units = 128;     // the 0 included
constexpr uint32_t flush_at_units = 126;  // a character adds at most 2 units
constexpr uint32_t message_size = 256;

constexpr CHAR16 carriage_return = 0x0d;

uint32_t leading_ones(uint8_t b) {
  uint32_t n = 0;
  for (; n < 8 && (b & (0x80 >> n)); ++n) {}
  return n;
}

bool is_continuation(uint8_t b) { return (b & 0xc0) == 0x80; }

// Continuation bytes that the shortest UTF-8 form of code needs.
uint32_t continuation_bytes_for(uint32_t code) {
  if (code < 0x80) return 0;
  if (code < 0x800) return 1;
  if (code < 0x10000) return 2;
  return 3;
}

// Decodes the sequence that starts at s into *code and returns its length;
// 0 when s does not start a valid shortest-form sequence of 2 to 4 bytes.
// Reading stops at the first byte that is not a continuation byte, so the
// terminating NUL is never passed.
uint32_t decode_sequence(const uint8_t* s, uint32_t* code) {
  uint32_t k = leading_ones(s[0]);
  if (k < 2 || k > 4) return 0;
  uint32_t c = s[0] & (0xffu >> k);
  for (uint32_t i = 1; i < k; ++i) {
    if (!is_continuation(s[i])) return 0;
    c = c << 6 | (s[i] & 0x3f);
  }
  if (c >= 0x110000 || (c >= 0xd800 && c <= 0xdfff) || continuation_bytes_for(c) != k - 1) return 0;
  *code = c;
  return k;
}

} // namespace

EFI_STATUS console_output_utf16(const CHAR16* s) {
  // Firmware without a console (headless, or ConOut not yet set up): the
  // text is lost and the boot goes on.
  if (!saved_system_table || !saved_system_table->ConOut) return EFI_UNSUPPORTED;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = saved_system_table->ConOut;
  return out->OutputString(out, s);
}

void console_print_utf8(const char* text) {
  CHAR16 chunk[chunk_units];
  uint32_t count = 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  while (*s != 0) {
    if (*s == '\n') chunk[count++] = carriage_return;
    uint32_t code;
    uint32_t len = decode_sequence(s, &code);
    if (len == 0) {
      chunk[count++] = *s++;  // the byte's ISO 8859-1 meaning
    } else if (code < 0x10000) {
      chunk[count++] = static_cast<CHAR16>(code);
      s += len;
    } else {
      chunk[count++] = static_cast<CHAR16>((code >> 10) + 0xd7c0);
      chunk[count++] = static_cast<CHAR16>((code & 0x3ff) + 0xdc00);
      s += len;
    }
    if (count >= flush_at_units || *s == 0) {
      chunk[count] = 0;
      console_output_utf16(chunk);  // a failing console only loses text
      count = 0;
    }
  }
}

int32_t print_message(const char* fmt, ...) {
  int32_t threshold = message_threshold;
  const char* text = fmt;
  if (text[0] == level_marker && text[1] >= '0' && text[1] <= '7') {
    if (threshold <= text[1] - '0') return 0;
    console_print_utf8("EFI stub: ");
    text += 2;
  } else {
    if (threshold < 0) return 0;
    if (text[0] == level_marker && text[1] == no_level_mark) text += 2;
  }

  char message[message_size];
  va_list args;
  va_start(args, fmt);
  int32_t n = format_va(message, message_size, text, args);
  va_end(args);
  console_print_utf8(message);
  if (static_cast<uint32_t>(n) >= message_size) {
    console_print_utf8("[Message truncated]\n");
    return -1;
  }
  return n;
}
