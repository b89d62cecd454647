// SPDX-License-Identifier: BSD-2-Clause
// memset, memcpy, memmove, memcmp and memchr for the image. The UEFI stub
// copies whole device trees and files, so aligned blocks move a word at a
// time; the image never makes an unaligned word access (the classic entry
// runs with the MMU off, where those fault), so anything not sharing the
// destination's alignment moves bytewise.
#include <stdint.h>

#include "runtime/string_routines.h"

namespace {

// Word accesses alias whatever the caller's objects are.
typedef uint32_t __attribute__((may_alias)) word;

constexpr uintptr_t word_mask = sizeof(word) - 1;

bool word_aligned(uintptr_t address) { return (address & word_mask) == 0; }

// Bytes until dst is word aligned, if src then is too; else the whole count.
size_t bytes_before_words(uintptr_t dst, uintptr_t src, size_t count) {
  if (((dst ^ src) & word_mask) != 0) return count;
  size_t head = (0u - dst) & word_mask;
  return head < count ? head : count;
}

void copy_forward(unsigned char* d, const unsigned char* s, size_t count) {
  size_t head = bytes_before_words(reinterpret_cast<uintptr_t>(d), reinterpret_cast<uintptr_t>(s), count);
  count -= head;
  while (head-- != 0) *d++ = *s++;
  word* dw = reinterpret_cast<word*>(d);
  const word* sw = reinterpret_cast<const word*>(s);
  for (; count >= 4 * sizeof(word); count -= 4 * sizeof(word)) {
    word a = sw[0], b = sw[1], c = sw[2], e = sw[3];
    dw[0] = a;
    dw[1] = b;
    dw[2] = c;
    dw[3] = e;
    dw += 4;
    sw += 4;
  }
  for (; count >= sizeof(word); count -= sizeof(word)) *dw++ = *sw++;
  d = reinterpret_cast<unsigned char*>(dw);
  s = reinterpret_cast<const unsigned char*>(sw);
  while (count-- != 0) *d++ = *s++;
}

// From the end down: for overlapping moves to a higher address. d and s point
// one past the last byte.
void copy_backward(unsigned char* d, const unsigned char* s, size_t count) {
  size_t tail = count;
  if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & word_mask) == 0) {
    tail = reinterpret_cast<uintptr_t>(d) & word_mask;
    if (tail > count) tail = count;
  }
  count -= tail;
  while (tail-- != 0) *--d = *--s;
  word* dw = reinterpret_cast<word*>(d);
  const word* sw = reinterpret_cast<const word*>(s);
  for (; count >= sizeof(word); count -= sizeof(word)) *--dw = *--sw;
  d = reinterpret_cast<unsigned char*>(dw);
  s = reinterpret_cast<const unsigned char*>(sw);
  while (count-- != 0) *--d = *--s;
}

} // namespace

extern "C" {

void* BOOT_LIBC_NAME(memset)(void* dst, int c, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char byte = static_cast<unsigned char>(c);
  while (count != 0 && !word_aligned(reinterpret_cast<uintptr_t>(d))) {
    *d++ = byte;
    --count;
  }
  const word pattern = byte * 0x01010101u;
  word* dw = reinterpret_cast<word*>(d);
  for (; count >= sizeof(word); count -= sizeof(word)) *dw++ = pattern;
  d = reinterpret_cast<unsigned char*>(dw);
  while (count-- != 0) *d++ = byte;
  return dst;
}

void* BOOT_LIBC_NAME(memcpy)(void* dst, const void* src, size_t count) {
  copy_forward(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src), count);
  return dst;
}

void* BOOT_LIBC_NAME(memmove)(void* dst, const void* src, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dst);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  // A forward copy is safe unless the destination starts inside the source.
  if (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s) >= count)
    copy_forward(d, s, count);
  else
    copy_backward(d + count, s + count, count);
  return dst;
}

int BOOT_LIBC_NAME(memcmp)(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (; count != 0; --count, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

void* BOOT_LIBC_NAME(memchr)(const void* s, int c, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(s);
  const unsigned char byte = static_cast<unsigned char>(c);
  for (; count != 0; --count, ++p)
    if (*p == byte) return const_cast<unsigned char*>(p);
  return nullptr;
}

}
