// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/char_class.h"

namespace {

constexpr uint8_t U = char_class_upper;
constexpr uint8_t L = char_class_lower;
constexpr uint8_t D = char_class_digit;
constexpr uint8_t C = char_class_control;
constexpr uint8_t P = char_class_punctuation;
constexpr uint8_t S = char_class_space;
constexpr uint8_t X = char_class_hex_letter;
constexpr uint8_t B = char_class_blank;

} // namespace

const uint8_t char_class_table[256] = {
    C, C, C, C, C, C, C, C,                                  // 0x00-0x07
    C, C | S, C | S, C | S, C | S, C | S, C, C,              // 0x08-0x0f: tab to carriage return
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,          // 0x10-0x1f
    S | B, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,      // 0x20-0x2f: space ! " # ... /
    D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P,          // 0x30-0x3f: 0-9 : ; < = > ?
    P, U | X, U | X, U | X, U | X, U | X, U | X, U,          // 0x40-0x47: @ A-G
    U, U, U, U, U, U, U, U,                                  // 0x48-0x4f
    U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P,          // 0x50-0x5f: P-Z [ \ ] ^ _
    P, L | X, L | X, L | X, L | X, L | X, L | X, L,          // 0x60-0x67: ` a-g
    L, L, L, L, L, L, L, L,                                  // 0x68-0x6f
    L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C,          // 0x70-0x7f: p-z { | } ~ DEL
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,          // 0x80-0x8f
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C,          // 0x90-0x9f
    S | B, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,      // 0xa0-0xaf: no-break space, signs
    P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P,          // 0xb0-0xbf
    U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,          // 0xc0-0xcf: capital letters
    U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L,          // 0xd0-0xdf: multiplication sign, sharp s
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L,          // 0xe0-0xef: small letters
    L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L,          // 0xf0-0xff: division sign
};
