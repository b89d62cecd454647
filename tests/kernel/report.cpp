// SPDX-License-Identifier: BSD-2-Clause
#include "tests/kernel/report.h"

namespace ktest {
namespace {

// Prints KTEST key=value lines to the UART by polling, one character at a time. The report_
// functions open a line through begin, write the value and end it with a newline; check writes its
// own line, because its name follows "check_". No state is kept between calls.
constexpr uintptr_t uart_base = 0x09000000;
constexpr uintptr_t uart_flags = uart_base + 0x18;
constexpr uint32_t uart_tx_full = 1u << 5;

void put_char(char c) {
  // Volatile makes each pass of the wait loop read the flags again.
  volatile auto* flags = reinterpret_cast<volatile uint32_t*>(uart_flags);
  volatile auto* data = reinterpret_cast<volatile uint32_t*>(uart_base);
  while (*flags & uart_tx_full) {
  }
  *data = static_cast<uint8_t>(c);
}

void put_string(const char* s) {
  while (*s) put_char(*s++);
}

void put_hex_digits(uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789abcdef"[(value >> shift) & 0xf]);
}

void put_hex(uint32_t value) {
  put_string("0x");
  put_hex_digits(value);
}

void begin(const char* key) {
  put_string("KTEST ");
  put_string(key);
  put_char('=');
}

} // namespace

void report_hex(const char* key, uint32_t value) {
  begin(key);
  put_hex(value);
  put_char('\n');
}

void report_hex64(const char* key, uint64_t value) {
  begin(key);
  // Only the high half carries "0x", so 0x100000002 prints as one number, 0x0000000100000002.
  put_hex(static_cast<uint32_t>(value >> 32));
  put_hex_digits(static_cast<uint32_t>(value));
  put_char('\n');
}

void report_text(const char* key, const char* value) {
  begin(key);
  put_string(value);
  put_char('\n');
}

bool check(const char* name, bool ok) {
  put_string("KTEST check_");
  put_string(name);
  put_string(ok ? "=ok\n" : "=FAIL\n");
  return ok;
}

} // namespace ktest
