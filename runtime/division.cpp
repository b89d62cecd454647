// SPDX-License-Identifier: BSD-2-Clause
// Shift-and-subtract division. This code is what the compiler's / and %
// become in the image, so it must not use them itself: 64-bit values move by
// one bit at a time (constant shifts stay inline) and leading zeros come from
// the 32-bit count-leading-zeros instruction.
#include "runtime/division.h"

namespace {

int leading_zeros64(uint64_t x) {
  const uint32_t high = static_cast<uint32_t>(x >> 32);
  if (high != 0) return __builtin_clz(high);
  const uint32_t low = static_cast<uint32_t>(x);
  return low != 0 ? 32 + __builtin_clz(low) : 64;
}

uint32_t magnitude32(int32_t x) { return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x); }
uint64_t magnitude64(int64_t x) { return x < 0 ? 0u - static_cast<uint64_t>(x) : static_cast<uint64_t>(x); }

// Two's complement: wraps for the most negative value's magnitude.
int32_t with_sign32(uint32_t magnitude, bool negative) {
  return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}
int64_t with_sign64(uint64_t magnitude, bool negative) {
  return static_cast<int64_t>(negative ? 0u - magnitude : magnitude);
}

} // namespace

namespace {

// One quotient bit per step, from the divisor lined up with the dividend's
// top bit (steps + 1 bits in all) down to the divisor itself.
template <typename result, typename word>
result shift_subtract(word numerator, word divisor, int steps) {
  word quotient = 0;
  for (; steps >= 0; --steps) {
    quotient <<= 1;
    if (numerator >= divisor) {
      numerator -= divisor;
      quotient |= 1;
    }
    divisor >>= 1;
  }
  return {quotient, numerator};
}

} // namespace

udiv32_result udiv32(uint32_t numerator, uint32_t denominator) {
  if (denominator == 0) report_division_by_zero();
  if (numerator < denominator) return {0, numerator};
  // numerator >= denominator > 0, so both counts are defined.
  const int steps = __builtin_clz(denominator) - __builtin_clz(numerator);
  return shift_subtract<udiv32_result>(numerator, denominator << steps, steps);
}

udiv64_result udiv64(uint64_t numerator, uint64_t denominator) {
  if (denominator == 0) report_division_by_zero();
  if ((numerator >> 32) == 0) {
    // Then denominator fits too, or the quotient is 0.
    if ((denominator >> 32) != 0) return {0, numerator};
    udiv32_result r = udiv32(static_cast<uint32_t>(numerator), static_cast<uint32_t>(denominator));
    return {r.quotient, r.remainder};
  }
  if (numerator < denominator) return {0, numerator};
  const int steps = leading_zeros64(denominator) - leading_zeros64(numerator);
  uint64_t divisor = denominator;
  for (int i = 0; i < steps; ++i) divisor <<= 1;
  return shift_subtract<udiv64_result>(numerator, divisor, steps);
}

idiv32_result idiv32(int32_t numerator, int32_t denominator) {
  udiv32_result r = udiv32(magnitude32(numerator), magnitude32(denominator));
  return {with_sign32(r.quotient, (numerator < 0) != (denominator < 0)), with_sign32(r.remainder, numerator < 0)};
}

idiv64_result idiv64(int64_t numerator, int64_t denominator) {
  udiv64_result r = udiv64(magnitude64(numerator), magnitude64(denominator));
  return {with_sign64(r.quotient, (numerator < 0) != (denominator < 0)), with_sign64(r.remainder, numerator < 0)};
}
