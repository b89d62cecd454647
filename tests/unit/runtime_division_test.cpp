// SPDX-License-Identifier: BSD-2-Clause
// The division algorithms behind the image's run-time ABI entry points,
// against the compiler's / and % (here the C library's own routines).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "runtime/division.h"
#include "tests/support/halt.h"

namespace {

// Checks the quotient and remainder of the division routines for all pairs of a set of edge values
// and for random pairs. The checkers take the routine as a callable and compare its result with
// the / and % operators, keeping away from the operands for which the operators are undefined.
// Zero divisors have a test of their own, where the halt arrives as an exception. On ARM the ABI
// entry points are also called through registers, with the same edge values.
template <typename T>
std::vector<T> edge_values() {
  using limits = std::numeric_limits<T>;
  std::vector<T> v = {0, 1, 2, 3, 5, 7, 10, 255, 256, limits::max(), T(limits::max() - 1), T(limits::max() / 2),
                      T(limits::max() / 2 + 1)};
  // digits leaves out the sign bit: 32 for uint32_t but 31 for int32_t, so the highest signed
  // power is 1 << 30 and the shift never reaches the sign. Bit 0 yields 1, 0 and 2 again;
  // duplicates do no harm.
  for (unsigned bit = 0; bit < limits::digits; ++bit) {
    const T power = T(T(1) << bit);
    v.push_back(power);
    v.push_back(T(power - 1));
    v.push_back(T(power + 1));
  }
  if constexpr (limits::is_signed) {
    // The size is taken before the loop because push_back grows the vector. Negation gets no lower
    // than -max, so min has to be added by itself.
    const size_t positive = v.size();
    for (size_t i = 0; i < positive; ++i) v.push_back(T(-v[i]));
    v.push_back(limits::min());
    v.push_back(T(limits::min() + 1));
  }
  return v;
}

// R needs only quotient and remainder members, which lets one helper serve the signed and unsigned
// results of both widths.
template <typename T, typename R>
void expect_division(T n, T d, R r) {
  ASSERT_EQ(r.quotient, n / d) << n << " / " << d;
  ASSERT_EQ(r.remainder, n % d) << n << " % " << d;
}

// The one signed quotient that overflows: it wraps, and the remainder is 0
// (the operators themselves are undefined there).
template <typename T>
bool overflows(T n, T d) {
  return n == std::numeric_limits<T>::min() && d == T(-1);
}

template <typename T, typename F>
void check_edges(F divide) {
  const auto values = edge_values<T>();
  for (T n : values)
    for (T d : values) {
      if (d == 0) continue;
      // Unsigned types must not reach overflows(): there min() is 0 and T(-1) is the maximum, so
      // the ordinary division 0 / 0xffffffff would be taken for the overflowing one.
      if constexpr (std::numeric_limits<T>::is_signed) {
        if (overflows(n, d)) {
          auto r = divide(n, d);
          ASSERT_EQ(r.quotient, std::numeric_limits<T>::min());
          ASSERT_EQ(r.remainder, 0);
          continue;
        }
      }
      expect_division(n, d, divide(n, d));
    }
}

// Random operands of random bit lengths, so that quotients of every length occur.
template <typename T, typename F>
void check_random(F divide, unsigned seed) {
  using U = std::make_unsigned_t<T>;
  std::mt19937_64 random(seed);
  auto operand = [&] {
    // bits lies between 1 and 64 for 64-bit types, so the shift below is 63 to 0 and never the
    // undefined 64. With bits = 5 the shift is 59 and the magnitude 0 to 31. A signed operand is
    // negative only when the full width is drawn and its top bit is set.
    const unsigned bits = random() % (sizeof(T) * 8) + 1;
    const U magnitude = static_cast<U>(random() >> (64 - bits));
    return static_cast<T>(magnitude);
  };
  for (int i = 0; i < 200000; ++i) {
    const T n = operand(), d = operand();
    // Short operands make zero common: with bits = 1 it is one of the two possible values.
    if (d == 0) continue;
    if constexpr (std::numeric_limits<T>::is_signed)
      if (overflows(n, d)) continue;
    expect_division(n, d, divide(n, d));
  }
}

TEST(RuntimeDivision, Unsigned32) {
  check_edges<uint32_t>(udiv32);
  check_random<uint32_t>(udiv32, 1);
}

TEST(RuntimeDivision, Signed32TruncatesTowardZero) {
  check_edges<int32_t>(idiv32);
  check_random<int32_t>(idiv32, 2);
  // -3 * 2 + -1 gives -7. Rounding down instead would give -4 and 1.
  const idiv32_result r = idiv32(-7, 2);
  EXPECT_EQ(r.quotient, -3);
  EXPECT_EQ(r.remainder, -1);  // the dividend's sign
}

TEST(RuntimeDivision, Unsigned64) {
  check_edges<uint64_t>(udiv64);
  check_random<uint64_t>(udiv64, 3);
}

TEST(RuntimeDivision, Signed64TruncatesTowardZero) {
  check_edges<int64_t>(idiv64);
  check_random<int64_t>(idiv64, 4);
  // Here the divisor is negative: -3 * -2 + 1 gives 7, so the remainder stays positive like the
  // dividend.
  const idiv64_result r = idiv64(7, -2);
  EXPECT_EQ(r.quotient, -3);
  EXPECT_EQ(r.remainder, 1);
}

TEST(RuntimeDivision, ZeroDivisorHalts) {
  // A routine that returns reaches ADD_FAILURE; one that halts jumps to the handler, which also
  // checks the message.
  auto expect_halt = [](auto divide) {
    try {
      divide();
      ADD_FAILURE() << "returned";
    } catch (const boot_test::halted& h) {
      EXPECT_STREQ(h.what(), "Attempting division by 0!");
    }
  };
  expect_halt([] { udiv32(1, 0); });
  expect_halt([] { udiv32(0, 0); });
  expect_halt([] { idiv32(-1, 0); });
  expect_halt([] { udiv64(UINT64_MAX, 0); });
  expect_halt([] { udiv64(1, 0); });  // the 32-bit shortcut
  expect_halt([] { idiv64(INT64_MIN, 0); });
}

#if defined(__arm__)
// The entry points as the compiler calls them (prefixed here, see
// runtime/libc_name.h): arguments in r0-r3, results in r0-r3, and for the
// 64-bit values the low word in the lower register.
struct registers {
  uint32_t r0, r1, r2, r3;
};

// entry must be a string literal, as it is joined to "bl " at compile time. The register variables
// pin the four words to r0 to r3 for both input and output. The clobber list tells the compiler
// not to keep values in r12 or lr, which bl itself overwrites, nor to rely on the flags or on
// cached memory across the call.
#define BOOT_CALL_ENTRY(entry)                                                                         \
  [](registers in) {                                                                                   \
    register uint32_t r0 asm("r0") = in.r0;                                                            \
    register uint32_t r1 asm("r1") = in.r1;                                                            \
    register uint32_t r2 asm("r2") = in.r2;                                                            \
    register uint32_t r3 asm("r3") = in.r3;                                                            \
    asm volatile("bl " entry : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3) : : "r12", "lr", "cc", "memory"); \
    return registers{r0, r1, r2, r3};                                                                  \
  }

uint32_t low(uint64_t x) { return static_cast<uint32_t>(x); }
uint32_t high(uint64_t x) { return static_cast<uint32_t>(x >> 32); }
// The cast comes before the shift, since shifting a 32-bit value by 32 is undefined. pair(1, 2) is
// 0x200000001.
uint64_t pair(uint32_t lo, uint32_t hi) { return static_cast<uint64_t>(hi) << 32 | lo; }

TEST(RuntimeDivision, EntryPoints32ReturnInR0AndR1) {
  const auto uidiv = BOOT_CALL_ENTRY("boot___aeabi_uidiv");
  const auto uidivmod = BOOT_CALL_ENTRY("boot___aeabi_uidivmod");
  const auto idiv = BOOT_CALL_ENTRY("boot___aeabi_idiv");
  const auto idivmod = BOOT_CALL_ENTRY("boot___aeabi_idivmod");
  for (uint32_t n : edge_values<uint32_t>())
    for (uint32_t d : edge_values<uint32_t>()) {
      if (d == 0) continue;
      ASSERT_EQ(uidiv({n, d, 0, 0}).r0, n / d);
      const registers u = uidivmod({n, d, 0, 0});
      ASSERT_EQ(u.r0, n / d);
      ASSERT_EQ(u.r1, n % d);
      // The same bit patterns are now read as signed: 0xffffffff / 2 was 0x7fffffff remainder 1
      // above and is 0 remainder -1 here. The overflow test comes only now, so that 0x80000000 /
      // 0xffffffff is still checked as an unsigned division.
      const int32_t sn = static_cast<int32_t>(n), sd = static_cast<int32_t>(d);
      if (overflows(sn, sd)) continue;
      ASSERT_EQ(static_cast<int32_t>(idiv({n, d, 0, 0}).r0), sn / sd);
      const registers s = idivmod({n, d, 0, 0});
      ASSERT_EQ(static_cast<int32_t>(s.r0), sn / sd);
      ASSERT_EQ(static_cast<int32_t>(s.r1), sn % sd);
    }
}

TEST(RuntimeDivision, EntryPoints64ReturnInR0ToR3) {
  const auto uldivmod = BOOT_CALL_ENTRY("boot___aeabi_uldivmod");
  const auto ldivmod = BOOT_CALL_ENTRY("boot___aeabi_ldivmod");
  for (uint64_t n : edge_values<uint64_t>())
    for (uint64_t d : edge_values<uint64_t>()) {
      if (d == 0) continue;
      // The dividend goes in r0 and r1 and the divisor in r2 and r3; the quotient and the
      // remainder come back in the same two pairs.
      const registers u = uldivmod({low(n), high(n), low(d), high(d)});
      ASSERT_EQ(pair(u.r0, u.r1), n / d) << n << " / " << d;
      ASSERT_EQ(pair(u.r2, u.r3), n % d) << n << " % " << d;
      const int64_t sn = static_cast<int64_t>(n), sd = static_cast<int64_t>(d);
      if (overflows(sn, sd)) continue;
      const registers s = ldivmod({low(n), high(n), low(d), high(d)});
      ASSERT_EQ(static_cast<int64_t>(pair(s.r0, s.r1)), sn / sd) << sn << " / " << sd;
      ASSERT_EQ(static_cast<int64_t>(pair(s.r2, s.r3)), sn % sd) << sn << " % " << sd;
    }
}
#endif

} // namespace
