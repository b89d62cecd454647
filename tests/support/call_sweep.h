// SPDX-License-Identifier: BSD-2-Clause
// The firmware calls of a clean run, each numbered within its service, so a
// test can fail them one at a time with fake_firmware::fail_service.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_firmware.h"

namespace boot_test {

// Calls from index from on (console output left out), as (service, k):
// the k-th call of that service since the fake was made.
inline std::vector<std::pair<std::string, unsigned>> numbered_calls(const fake_firmware& fw, size_t from = 0) {
  std::vector<std::pair<std::string, unsigned>> out;
  std::map<std::string, unsigned> seen;
  for (size_t i = 0; i < fw.calls().size(); ++i) {
    const std::string& name = fw.calls()[i].service;
    const unsigned k = ++seen[name];
    if (i >= from && name.rfind("Con", 0) != 0) out.push_back({name, k});
  }
  return out;
}

}  // namespace boot_test
