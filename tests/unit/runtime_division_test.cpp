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

template <typename T>
std::vector<T> edge_values() {
  using limits = std::numeric_limits<T>;
  std::vector<T> v = {0, 1, 2, 3, 5, 7, 10, 255, 256, limits::max(), T(limits::max() - 1), T(limits::max() / 2),
                      T(limits::max() / 2 + 1)};
  for (unsigned bit = 0; bit < limits::digits; ++bit) {
    const T power = T(T(1) << bit);
    v.push_back(power);
    v.push_back(T(power - 1));
    v.push_back(T(power + 1));
  }
  if constexpr (limits::is_signed) {
    const size_t positive = v.size();
    for (size_t i = 0; i < positive; ++i) v.push_back(T(-v[i]));
    v.push_back(limits::min());
    v.push_back(T(limits::min() + 1));
  }
  return v;
}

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
    const unsigned bits = random() % (sizeof(T) * 8) + 1;
    const U magnitude = static_cast<U>(random() >> (64 - bits));
    return static_cast<T>(magnitude);
  };
  for (int i = 0; i < 200000; ++i) {
    const T n = operand(), d = operand();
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
  const idiv64_result r = idiv64(7, -2);
  EXPECT_EQ(r.quotient, -3);
  EXPECT_EQ(r.remainder, 1);
}

TEST(RuntimeDivision, ZeroDivisorHalts) {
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

} // namespace
