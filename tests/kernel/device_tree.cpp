// What the test kernel reports of the device tree it was handed.
#include "tests/kernel/report.h"

namespace ktest {

namespace {
constexpr uint32_t fdt_magic = 0xd00dfeed;

uint32_t big_endian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
} // namespace

void report_device_tree(uint32_t address) {
  if (address == 0 || (address & 3) != 0) {
    report_text("fdt", "none");
    return;
  }
  const auto* header = reinterpret_cast<const uint8_t*>(address);
  if (big_endian(header) != fdt_magic) {
    report_text("fdt", "none");
    return;
  }
  report_hex("fdt_size", big_endian(header + 4));
}

} // namespace ktest
