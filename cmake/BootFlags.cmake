# Compiler settings shared by every component, per build kind.
#
# boot_library(NAME SOURCES...) builds a component library for the current
# build kind; the same sources go into the image and into the tests.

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
  add_compile_options(-marm -march=armv7-a+fp -Wall -Wextra -O1 -g)
  add_compile_definitions(BOOT_HOST_TEST=1)
else()
  set(BOOT_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(-Wall -Wextra -O1 -g ${BOOT_SANITIZE})
  add_link_options(${BOOT_SANITIZE})
  add_compile_definitions(BOOT_HOST_TEST=1)
endif()

include_directories(${BOOT_ROOT})

function(boot_library name)
  add_library(${name} STATIC ${ARGN})
  if(BOOT_BUILD STREQUAL "image")
    # Every symbol hidden, so that variables are reached relative to the PC.
    target_compile_options(${name} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${BOOT_ROOT}/image/hidden_symbols.h>")
  endif()
endfunction()

# libfdt: Debian's libfdt-dev on the host; Debian's armhf build of the same
# package (unpacked by tools/setup-deps, it cannot be co-installed) for the
# image and the armhf tests.
if(BOOT_BUILD STREQUAL "host")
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
add_library(boot_libfdt INTERFACE)
target_link_libraries(boot_libfdt INTERFACE ${BOOT_LIBFDT})
target_include_directories(boot_libfdt SYSTEM INTERFACE ${BOOT_LIBFDT_INCLUDE})
