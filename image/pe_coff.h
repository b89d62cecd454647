// SPDX-License-Identifier: BSD-2-Clause
/* The fixed values of the image's MS-DOS and PE/COFF headers, for
 * image/header.S, the linker script and the layout tool. Plain #defines so
 * that the assembler and the linker script can use them; the values that
 * follow from the layout come from the linker script. */
#pragma once

/* The image header's first two words: A32 code and the MS-DOS signature. */
#define PE_MZ_INSN                  0xe2255a4d  /* EOR r5, r5, #0x4d000; its first two bytes are "MZ" */
#define PE_HEADER_OFFSET            0x40        /* e_lfanew: the PE signature follows the image header */
#define PE_HEADERS_SIZE             0x1000      /* SizeOfHeaders: the code starts after 4 KB */

/* COFF file header */
#define PE_MACHINE_ARM_THUMB        0x01c2      /* ARM with Thumb interworking */
#define PE_NUMBER_OF_SECTIONS       2           /* .text and .data */
#define PE_FILE_EXECUTABLE_IMAGE    0x0002
#define PE_FILE_LINE_NUMS_STRIPPED  0x0004
#define PE_FILE_32BIT_MACHINE       0x0100
#define PE_FILE_DEBUG_STRIPPED      0x0200
/* Relocations-stripped (0x0001) stays clear: a loader may place the image
 * anywhere, although it carries no relocation records. */
#define PE_FILE_CHARACTERISTICS     (PE_FILE_EXECUTABLE_IMAGE | PE_FILE_LINE_NUMS_STRIPPED | \
                                     PE_FILE_32BIT_MACHINE | PE_FILE_DEBUG_STRIPPED)
#define PE_FILE_HEADER_SIZE         24          /* with the "PE\0\0" signature */

/* Optional header (PE32) */
#define PE_OPTIONAL_MAGIC_PE32      0x010b
#define PE_LINKER_VERSION_MAJOR     2
#define PE_LINKER_VERSION_MINOR     0x14
#define PE_SECTION_ALIGNMENT        0x1000
#define PE_FILE_ALIGNMENT           0x200
#define PE_IMAGE_VERSION_MAJOR      1
#define PE_IMAGE_VERSION_MINOR      0
#define PE_SUBSYSTEM_EFI_APPLICATION 10
/* Export, import, resource, exception, certificate and base relocation:
 * all empty. */
#define PE_DATA_DIRECTORIES         6
#define PE_OPTIONAL_HEADER_SIZE     (96 + 8 * PE_DATA_DIRECTORIES)

/* Section headers */
#define PE_SECTION_HEADER_SIZE      40
#define PE_SCN_CNT_CODE             0x00000020
#define PE_SCN_CNT_INITIALIZED_DATA 0x00000040
#define PE_SCN_MEM_EXECUTE          0x20000000
#define PE_SCN_MEM_READ             0x40000000
#define PE_SCN_MEM_WRITE            0x80000000
#define PE_TEXT_CHARACTERISTICS     (PE_SCN_CNT_CODE | PE_SCN_MEM_EXECUTE | PE_SCN_MEM_READ)
#define PE_DATA_CHARACTERISTICS     (PE_SCN_CNT_INITIALIZED_DATA | PE_SCN_MEM_READ | PE_SCN_MEM_WRITE)
