// SPDX-License-Identifier: BSD-2-Clause
// In host tests fatal_halt throws this instead of spinning.
#pragma once
#include <stdexcept>
#include <string>

namespace boot_test {

struct halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace boot_test
