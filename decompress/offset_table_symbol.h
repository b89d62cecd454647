// SPDX-License-Identifier: BSD-2-Clause
// Marks an address that the decompressor's compiled code reads from the
// global offset table, which the start-up path corrects by the load delta
// before that code runs. Everything else in the image is hidden
// (image/hidden_symbols.h) and reached relative to the program counter.
#pragma once

#define OFFSET_TABLE_SYMBOL __attribute__((visibility("default")))
