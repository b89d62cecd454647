// SPDX-License-Identifier: BSD-2-Clause
// The options tokeniser on any text: every word's name and value lie inside
// the working copy, each word moves the position forward, and reading the
// options releases what it allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/text_firmware.h"
#include "uefi/char_class.h"
#include "uefi/options.h"

extern "C" __attribute__((weak)) void parse_efifb_items(const char* items) {
  if (std::strlen(items) > 1023) std::abort();
}

namespace {

bool inside(const char* p, const std::vector<char>& copy) {
  return p >= copy.data() && p < copy.data() + copy.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boot_test::text_firmware firmware;  // a buffer left live aborts
  std::vector<char> copy(data, data + size);
  copy.push_back(0);

  char* p = skip_space_class(copy.data());
  while (*p != 0) {
    if (is_space_class(static_cast<unsigned char>(*p))) std::abort();
    char* name;
    char* value;
    char* next = split_next_word(p, &name, &value);
    if (next <= p || !inside(next, copy) || !inside(name, copy)) std::abort();
    if (value && (!inside(value, copy) || value <= name)) std::abort();
    if (value) option_list_contains(value, "debug");
    p = next;
  }

  std::vector<char> text(data, data + size);
  text.push_back(0);
  const std::vector<char> before = text;
  if (read_stub_options(text.data()) != EFI_SUCCESS) std::abort();
  if (text != before) std::abort();  // the caller's command line is never written
  return 0;
}
