// SPDX-License-Identifier: BSD-2-Clause
// Character classes of ISO 8859-1, one mask byte per code: the stub's
// tokenisers and number reader test bytes of UTF-8 and Latin-1 text by class.
#pragma once
#include <stdint.h>

constexpr uint8_t char_class_upper = 0x01;
constexpr uint8_t char_class_lower = 0x02;
constexpr uint8_t char_class_digit = 0x04;
constexpr uint8_t char_class_control = 0x08;
constexpr uint8_t char_class_punctuation = 0x10;
constexpr uint8_t char_class_space = 0x20;
constexpr uint8_t char_class_hex_letter = 0x40;
constexpr uint8_t char_class_blank = 0x80;  // space and no-break space only

extern "C" {
extern const uint8_t char_class_table[256];
}

inline bool has_char_class(unsigned char c, uint8_t classes) {
  return (char_class_table[c] & classes) != 0;
}

inline bool is_space_class(unsigned char c) { return has_char_class(c, char_class_space); }
