// SPDX-License-Identifier: BSD-2-Clause
// The RAM-start check of the classic entry: whether the boot loader's device
// tree agrees with the start of RAM guessed from the running address.
//
// Called from the start-up code before the global offset table is fixed up
// and before bss is cleared, with the MMU and caches off: this code and what
// it calls use only the stack and read-only data reached relative to the PC.
#pragma once
#include <stdint.h>

extern "C" {

// The RAM start: the guess when the tree is absent or unusable or a memory
// region contains the guess; else the lowest memory base rounded up to 2 MB.
uint32_t choose_ram_start(uint32_t guess, const void* tree);

// The root node's "#address-cells" or "#size-cells": 1 when the root or the
// property is missing or the value is shorter than one cell.
uint32_t root_cell_count(const void* tree, const char* name);
}
