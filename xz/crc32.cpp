#include "xz/xz.h"

namespace {
constexpr uint32_t crc32_polynomial = 0xEDB88320;  // IEEE 802.3, bit-reversed
}

extern "C" {

uint32_t xz_crc32_table[256];

void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1) ? crc32_polynomial : 0);
    xz_crc32_table[i] = c;
  }
}

uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc) {
  const uint32_t* table = xz_crc32_table;
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}
