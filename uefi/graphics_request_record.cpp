// SPDX-License-Identifier: BSD-2-Clause
// The graphics request among the stub settings. An object of its own, so
// that the mode selection, which only reads it, links no item parser.
#include "uefi/graphics_request.h"

// Initialised data, not bss: bss belongs to the start-up path.
__attribute__((section(".data.framebuffer_request"))) graphics_request framebuffer_request = {};
