# SPDX-License-Identifier: BSD-2-Clause
# Compiler settings shared by every component, per build kind.
#
# boot_library(NAME [OBJECT] SOURCES...) builds a component library for the
# current build kind; the same sources go into the image and into the tests.
# OBJECT makes an object library, whose objects a program links whole.

set(BOOT_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

if(BOOT_BUILD STREQUAL "image")
  # Freestanding A32 code for ARMv7, no FPU use, no unaligned accesses (the
  # classic entry runs with the MMU off), position independent, no runtime.
  set(BOOT_TARGET_FLAGS
    -marm -march=armv7-a -mfloat-abi=hard -mfpu=vfpv3-d16 -mgeneral-regs-only
    -mno-unaligned-access -fPIE -fno-plt -ffreestanding
    -fno-stack-protector -ffunction-sections -fdata-sections -fno-common
    -fno-strict-aliasing -Os)
  set(BOOT_CXX_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-use-cxa-atexit)
  add_compile_options(${BOOT_TARGET_FLAGS}
    "$<$<COMPILE_LANGUAGE:CXX>:${BOOT_CXX_FLAGS}>"
    -Wall -Wextra)
  # The image's own declarations of the C library routines that it provides.
  include_directories(BEFORE SYSTEM ${BOOT_ROOT}/runtime/include)
  add_compile_definitions(BOOT_IMAGE=1)
elseif(BOOT_BUILD STREQUAL "armhf")
  # -Wno-psabi: GCC's note on a parameter-passing change of GCC 7.1 for the
  # standard library's vectors; every armhf object here comes from one compiler.
  add_compile_options(-marm -march=armv7-a+fp -Wall -Wextra -Wno-psabi -O1 -g)
  add_compile_definitions(BOOT_HOST_TEST=1)
elseif(BOOT_BUILD STREQUAL "tools")
  add_compile_options(-Wall -Wextra -O2)
else()
  # host and fuzz: address and undefined-behaviour checks; the fuzz build
  # (clang) adds libFuzzer's coverage to every file and links libFuzzer
  # itself into the fuzzers alone.
  set(BOOT_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(-Wall -Wextra -O1 -g ${BOOT_SANITIZE})
  if(BOOT_BUILD STREQUAL "fuzz")
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  add_link_options(${BOOT_SANITIZE})
  add_compile_definitions(BOOT_HOST_TEST=1)
endif()

include_directories(${BOOT_ROOT})

function(boot_library name)
  cmake_parse_arguments(arg "OBJECT" "" "" ${ARGN})
  if(arg_OBJECT)
    add_library(${name} OBJECT ${arg_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  endif()
  if(BOOT_BUILD STREQUAL "image")
    # Every symbol hidden, so that variables are reached relative to the PC.
    target_compile_options(${name} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include \"${BOOT_ROOT}/image/hidden_symbols.h\">")
  endif()
endfunction()

# The library of the standard C routines and the compiler's run-time calls
# that the components use: in the image its own, elsewhere the toolchain's,
# which needs no edge.
set(BOOT_LIBC)
if(BOOT_BUILD STREQUAL "image")
  set(BOOT_LIBC boot_runtime)
endif()

# The host tools link no libfdt.
if(BOOT_BUILD STREQUAL "tools")
  return()
endif()

# libfdt: Debian's libfdt-dev on the host; Debian's armhf build of the same
# package (unpacked by tools/setup-deps, it cannot be co-installed) for the
# image and the armhf tests.
if(BOOT_BUILD STREQUAL "host" OR BOOT_BUILD STREQUAL "fuzz")
  find_library(BOOT_LIBFDT fdt REQUIRED)
  set(BOOT_LIBFDT_INCLUDE /usr/include)
else()
  set(BOOT_ARMHF_DEPS ${BOOT_ROOT}/.deps/armhf CACHE PATH "unpacked armhf packages")
  set(BOOT_LIBFDT ${BOOT_ARMHF_DEPS}/usr/lib/arm-linux-gnueabihf/libfdt.a)
  set(BOOT_LIBFDT_INCLUDE ${BOOT_ARMHF_DEPS}/usr/include)
  if(NOT EXISTS ${BOOT_LIBFDT})
    message(FATAL_ERROR "armhf libfdt not found at ${BOOT_LIBFDT}: run tools/setup-deps")
  endif()
endif()
# Imported, so that its file is a target's file like the image's own
# libraries (image/CMakeLists.txt lists them all for tools/wrap-kernel).
# Debian's armhf libfdt is built with the stack protector: in the image its
# guard and failure hook come from decompress/stack_guard.cpp.
add_library(boot_libfdt UNKNOWN IMPORTED)
set_target_properties(boot_libfdt PROPERTIES IMPORTED_LOCATION ${BOOT_LIBFDT}
  INTERFACE_INCLUDE_DIRECTORIES ${BOOT_LIBFDT_INCLUDE})
target_link_libraries(boot_libfdt INTERFACE ${BOOT_LIBC})
