// SPDX-License-Identifier: BSD-2-Clause
// Test names for table-driven cases: the case's "what" text with every
// character that GoogleTest does not accept in a name turned into '_'.
#pragma once
#include <cctype>
#include <string>

namespace boot_test {

struct case_name {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name;
    for (const char* p = info.param.what; *p; ++p)
      name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
  }
};

}  // namespace boot_test
