// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the unit tests: fixture files and XZ streams made by liblzma.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace boot_test {

using bytes = std::vector<std::uint8_t>;

// Reads a whole file; fails the running test when it cannot.
bytes read_file(const std::string& path);

// A device-tree fixture compiled by dtc from tests/fixtures/NAME.dts.
bytes fixture_dtb(const std::string& name);

// Fails the running test with the text (a fake's fault hook).
void add_test_failure(const std::string& what);

} // namespace boot_test
