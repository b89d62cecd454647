# SPDX-License-Identifier: BSD-2-Clause
# Debian's clang for the fuzz build: libFuzzer comes with it.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
