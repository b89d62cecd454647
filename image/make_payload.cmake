# Makes the kernel payload of the boot image (run with cmake -P):
#   -DKERNEL=raw kernel image  -DOUT=output directory
#   -DBSS=bss size in bytes, or -DELF=kernel ELF file to read it from
#   -DREADELF=readelf to use with ELF
#   -DCUT=N drops the stream's last N bytes (a damaged payload for the tests)
# Writes OUT/payload.xz (XZ, check CRC32, ARM branch filter, LZMA2 with a
# 32 MiB dictionary), OUT/payload_size.inc (the decompressed size as four
# bytes) and OUT/kernel_info.ld (the bss size for the extension table).

function(fail message)
  message(FATAL_ERROR "wrap-kernel: ${message}")
endfunction()

if(NOT KERNEL)
  fail("no kernel image given")
endif()
if(NOT EXISTS "${KERNEL}" OR IS_DIRECTORY "${KERNEL}")
  fail("kernel image '${KERNEL}' does not exist")
endif()
file(SIZE "${KERNEL}" kernel_size)
if(kernel_size EQUAL 0)
  fail("kernel image '${KERNEL}' is empty")
endif()

if(ELF)
  if(NOT EXISTS "${ELF}")
    fail("kernel ELF file '${ELF}' does not exist")
  endif()
  execute_process(COMMAND ${READELF} -S -W "${ELF}" OUTPUT_VARIABLE sections
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    fail("cannot read '${ELF}' as an ELF file: ${err}")
  endif()
  # Sum the allocated NOBITS sections (.bss, .sbss, ...).
  set(BSS 0)
  string(REPLACE "\n" ";" lines "${sections}")
  foreach(line ${lines})
    if(line MATCHES "NOBITS +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) +[0-9a-f]+ +[A-Z]*A")
      math(EXPR BSS "${BSS} + 0x${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
if(NOT DEFINED BSS OR BSS STREQUAL "")
  fail("give the kernel's bss size (--bss-size N) or its ELF file (--elf FILE)")
endif()
if(NOT BSS MATCHES "^(0x[0-9a-fA-F]+|[0-9]+)$")
  fail("bss size '${BSS}' is not a number")
endif()
math(EXPR bss_value "${BSS}" OUTPUT_FORMAT DECIMAL)

# The size word, the extension table and the kernel's placement are 32-bit:
# the kernel with its bss must fit below 4 GB together with the text offset.
math(EXPR limit "0xffffffff - 0x8000")
if(kernel_size GREATER limit OR bss_value GREATER limit)
  fail("kernel image of ${kernel_size} bytes with ${bss_value} bytes of bss does not fit the 32-bit layout")
endif()
math(EXPR total "${kernel_size} + ${bss_value}")
if(total GREATER limit)
  fail("kernel image of ${kernel_size} bytes with ${bss_value} bytes of bss does not fit the 32-bit layout")
endif()

file(MAKE_DIRECTORY "${OUT}")
execute_process(
  COMMAND xz --format=xz --check=crc32 --arm --lzma2=preset=9,dict=32MiB --stdout "${KERNEL}"
  OUTPUT_FILE "${OUT}/payload.xz.tmp" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("xz failed: ${err}")
endif()
if(CUT)
  # A damaged stream for the tests: the same stream without its last bytes.
  file(SIZE "${OUT}/payload.xz.tmp" stream_size)
  math(EXPR keep "${stream_size} - ${CUT}")
  execute_process(COMMAND truncate -s ${keep} "${OUT}/payload.xz.tmp" COMMAND_ERROR_IS_FATAL ANY)
endif()
file(RENAME "${OUT}/payload.xz.tmp" "${OUT}/payload.xz")

set(bytes "")
foreach(shift 0 8 16 24)
  math(EXPR byte "(${kernel_size} >> ${shift}) & 0xff" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND bytes ${byte})
endforeach()
string(REPLACE ";" ", " bytes "${bytes}")
file(WRITE "${OUT}/payload_size.inc" "\t.byte\t${bytes}\n")
math(EXPR bss_hex "${bss_value}" OUTPUT_FORMAT HEXADECIMAL)
file(WRITE "${OUT}/kernel_info.ld" "boot_kernel_bss_size = ${bss_hex};\n")
