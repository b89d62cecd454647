// SPDX-License-Identifier: BSD-2-Clause
// Force-included first into every C++ file of the image's libraries (see
// boot_library), so that every declaration, those of libfdt and the string
// routines included, is hidden whatever the include order: the compiler then
// reaches each variable relative to the program counter. The UEFI stub and
// the RAM-start check run before the global offset table is corrected and
// must never read it. The few addresses that the decompressor does take from
// the table say so on their declarations (decompress/offset_table_symbol.h).
// Host test builds keep default visibility (they link shared C++ libraries).
#pragma once
#pragma GCC visibility push(hidden)
