// SPDX-License-Identifier: BSD-2-Clause
// strlen, strnlen, strcmp, strncmp, strchr, strrchr and strstr for the image.
// Bytes compare as unsigned char, as the C library's do.
#include "runtime/string_routines.h"

namespace {

int byte_order(unsigned char a, unsigned char b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

extern "C" {

size_t BOOT_LIBC_NAME(strlen)(const char* s) {
  const char* p = s;
  while (*p != '\0') ++p;
  return static_cast<size_t>(p - s);
}

size_t BOOT_LIBC_NAME(strnlen)(const char* s, size_t max_length) {
  size_t length = 0;
  while (length < max_length && s[length] != '\0') ++length;
  return length;
}

int BOOT_LIBC_NAME(strcmp)(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != '\0' && *x == *y) ++x, ++y;
  return byte_order(*x, *y);
}

int BOOT_LIBC_NAME(strncmp)(const char* a, const char* b, size_t count) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (; count != 0; --count, ++x, ++y)
    if (*x != *y || *x == '\0') return byte_order(*x, *y);
  return 0;
}

// The terminator is part of the string: strchr(s, '\0') finds it.
char* BOOT_LIBC_NAME(strchr)(const char* s, int c) {
  const char wanted = static_cast<char>(c);
  for (;; ++s) {
    if (*s == wanted) return const_cast<char*>(s);
    if (*s == '\0') return nullptr;
  }
}

char* BOOT_LIBC_NAME(strrchr)(const char* s, int c) {
  const char wanted = static_cast<char>(c);
  const char* last = nullptr;
  for (;; ++s) {
    if (*s == wanted) last = s;
    if (*s == '\0') return const_cast<char*>(last);
  }
}

// An empty needle is found at the start.
char* BOOT_LIBC_NAME(strstr)(const char* haystack, const char* needle) {
  const size_t needle_length = BOOT_LIBC_NAME(strlen)(needle);
  for (; *haystack != '\0' || needle_length == 0; ++haystack)
    if (BOOT_LIBC_NAME(strncmp)(haystack, needle, needle_length) == 0) return const_cast<char*>(haystack);
  return nullptr;
}

}
