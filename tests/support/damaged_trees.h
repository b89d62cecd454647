// SPDX-License-Identifier: BSD-2-Clause
// Device trees from dtc with bytes of their structure block edited so that
// libfdt, walking it, would loop, read past the block or stop early; all
// but the last edit leave a header that libfdt's check accepts. The same
// table goes through the structure walk, the RAM-start check and the stub's
// tree sources.
#pragma once
#include "tests/support/test_support.h"

namespace boot_test {

struct tree_damage {
  const char* name;  // the fault, as the test reports it
  void (*edit)(bytes& tree);
};

// The table: each edit damages the first node whose "device_type" is
// "memory", or the block around it.
extern const tree_damage tree_damages[];
extern const std::size_t tree_damage_count;

// The same fixture with one damage applied (and its header checked).
bytes damaged_tree(const std::string& fixture, const tree_damage& damage);

} // namespace boot_test
