// SPDX-License-Identifier: BSD-2-Clause
// The image's stdlib.h: libfdt includes it but uses nothing from it, and the
// image provides no allocator of the C library's kind.
#pragma once
#include <stddef.h>
