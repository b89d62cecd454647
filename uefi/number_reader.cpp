// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/number_reader.h"

#include "uefi/char_class.h"

namespace {

constexpr uint32_t not_a_digit = 0xff;
constexpr unsigned char case_bit = 0x20;

bool is_x(char c) { return c == 'x' || c == 'X'; }

// 0-9 for decimal digits, 10-15 for a-f and A-F, not_a_digit otherwise.
uint32_t digit_value(unsigned char c) {
  if (has_char_class(c, char_class_digit)) return c - '0';
  // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66) and gives 15.
  if (has_char_class(c, char_class_hex_letter)) return (c | case_bit) - 'a' + 10;
  return not_a_digit;
}

} // namespace

uint64_t string_to_u64(const char* text, const char** end, uint32_t base) {
  const char* p = text;
  if (base == 0) {
    if (p[0] == '0' && is_x(p[1]) && digit_value(static_cast<unsigned char>(p[2])) != not_a_digit) {
      p += 2;
      base = 16;
    } else {
      base = p[0] == '0' ? 8 : 10;
    }
  } else if (base == 16 && p[0] == '0' && is_x(p[1])) {
    p += 2;
  }

  uint64_t value = 0;
  for (;;) {
    uint32_t digit = digit_value(static_cast<unsigned char>(*p));
    // One test ends both cases: a digit too large, such as '8' in base 8, and not_a_digit, 255, in
    // bases up to 16.
    if (digit >= base) break;
    value = value * base + digit;
    ++p;
  }
  if (end != nullptr) *end = p;
  return value;
}
