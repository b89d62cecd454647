// SPDX-License-Identifier: BSD-2-Clause
// Integer division without a hardware divider: the algorithms behind the ARM
// run-time ABI's division entry points (runtime/aeabi_division.cpp), kept
// under their own names so that the tests can compare them with the
// compiler's / and %. A zero divisor ends in report_division_by_zero.
// Quotients truncate toward zero and remainders take the dividend's sign;
// the one overflowing quotient, the most negative value divided by -1,
// wraps to that value with remainder 0.
#pragma once
#include <stdint.h>

struct udiv32_result {
  uint32_t quotient;
  uint32_t remainder;
};
struct idiv32_result {
  int32_t quotient;
  int32_t remainder;
};
struct udiv64_result {
  uint64_t quotient;
  uint64_t remainder;
};
struct idiv64_result {
  int64_t quotient;
  int64_t remainder;
};

// The end of a division by zero, provided by the program that links these
// routines: the image halts (decompress/fatal_halt.cpp).
extern "C" [[noreturn]] void report_division_by_zero();

udiv32_result udiv32(uint32_t numerator, uint32_t denominator);
idiv32_result idiv32(int32_t numerator, int32_t denominator);
udiv64_result udiv64(uint64_t numerator, uint64_t denominator);
idiv64_result idiv64(int64_t numerator, int64_t denominator);
