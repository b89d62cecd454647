// SPDX-License-Identifier: BSD-2-Clause
// Rounding to a multiple of a power of two, in the type of the value: a
// 32-bit value that rounds up past 4 GB wraps to 0. The alignment takes the
// value's type (it is not deduced), so constants of any width may be given.
// Internal linkage, as in runtime/byte_order.h.
#pragma once

template <typename T>
struct alignment_of_type {
  using type = T;
};

// x rounded up as ((x - 1) | (align - 1)) + 1: an aligned value, 0
// included, stays put.
template <typename T>
static constexpr T round_up_pow2(T x, typename alignment_of_type<T>::type align) {
  return ((x - 1) | (align - 1)) + 1;
}

template <typename T>
static constexpr T round_down_pow2(T x, typename alignment_of_type<T>::type align) {
  return x & ~(align - 1);
}
