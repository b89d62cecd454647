// SPDX-License-Identifier: BSD-2-Clause
#include "tests/support/test_support.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace boot_test {

// Loads test fixtures and reports failures to GoogleTest.
bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT_TRUE marks the test as failed but carries on, so a file that cannot be opened yields an
  // empty vector.
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes fixture_dtb(const std::string& name) {
  return read_file(std::string(BOOT_FIXTURE_BUILD_DIR) + "/" + name + ".dtb");
}

void add_test_failure(const std::string& what) { ADD_FAILURE() << what; }

} // namespace boot_test
