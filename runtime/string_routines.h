// SPDX-License-Identifier: BSD-2-Clause
// The string and memory routines that the image provides, with their standard
// C meanings. Included from C (libfdt) as well as C++.
#pragma once
#include <stddef.h>

#include "runtime/libc_name.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t BOOT_LIBC_NAME(strlen)(const char* s);
size_t BOOT_LIBC_NAME(strnlen)(const char* s, size_t max_length);
int BOOT_LIBC_NAME(strcmp)(const char* a, const char* b);
int BOOT_LIBC_NAME(strncmp)(const char* a, const char* b, size_t count);
char* BOOT_LIBC_NAME(strchr)(const char* s, int c);
char* BOOT_LIBC_NAME(strrchr)(const char* s, int c);
char* BOOT_LIBC_NAME(strstr)(const char* haystack, const char* needle);

void* BOOT_LIBC_NAME(memset)(void* dst, int c, size_t count);
void* BOOT_LIBC_NAME(memcpy)(void* dst, const void* src, size_t count);
void* BOOT_LIBC_NAME(memmove)(void* dst, const void* src, size_t count);
int BOOT_LIBC_NAME(memcmp)(const void* a, const void* b, size_t count);
void* BOOT_LIBC_NAME(memchr)(const void* s, int c, size_t count);

#ifdef __cplusplus
}
#endif
