/* SPDX-License-Identifier: BSD-2-Clause */
/* The first 4 KB of the boot image: the image header, which is at once A32
 * code, the MS-DOS signature of a PE/COFF file and words for boot loaders,
 * then the PE/COFF headers. Every value that depends on the layout comes from
 * the linker script (boot.ld). */
#include "image/pe_coff.h"
#include "startup/boot_constants.h"

	.syntax	unified
	.arm
	.section .head, "ax"

	.global	image_header
image_header:
	/* EOR r5, r5, #0x4d000 twice: "MZ", and r5 ends unchanged. */
	.word	PE_MZ_INSN
	.word	PE_MZ_INSN
	.rept	6
	mov	r0, r0
	.endr
	b	boot_entry
	.word	BOOT_IMAGE_MAGIC
	.word	image_header			@ start address: the link address
	.word	__data_file_end			@ end address: the end of the file
	.word	BOOT_ENDIAN_FLAG
	.word	BOOT_EXTENSION_MAGIC
	.word	image_extension_table
	.word	pe_header			@ e_lfanew

pe_header:
	.ascii	"PE\0\0"
	.hword	PE_MACHINE_ARM_THUMB
	.hword	PE_NUMBER_OF_SECTIONS
	.word	0				@ TimeDateStamp
	.word	0, 0				@ symbol table: none
	.hword	optional_header_end - optional_header
	.hword	PE_FILE_CHARACTERISTICS
optional_header:
	.hword	PE_OPTIONAL_MAGIC_PE32
	.byte	PE_LINKER_VERSION_MAJOR, PE_LINKER_VERSION_MINOR
	.word	__text_size			@ SizeOfCode
	.word	__data_virtual_size		@ SizeOfInitializedData
	.word	0				@ SizeOfUninitializedData
	.word	uefi_boot_main			@ AddressOfEntryPoint
	.word	__text_start			@ BaseOfCode
	.word	__data_start			@ BaseOfData
	.word	0				@ ImageBase: the link address
	.word	PE_SECTION_ALIGNMENT
	.word	PE_FILE_ALIGNMENT
	.hword	0, 0				@ operating system version
	.hword	PE_IMAGE_VERSION_MAJOR, PE_IMAGE_VERSION_MINOR
	.hword	0, 0				@ subsystem version
	.word	0				@ Win32VersionValue
	.word	__image_size			@ SizeOfImage
	.word	__text_start			@ SizeOfHeaders
	.word	0				@ CheckSum
	.hword	PE_SUBSYSTEM_EFI_APPLICATION
	.hword	0				@ DllCharacteristics
	.word	0, 0, 0, 0, 0			@ stack/heap sizes, LoaderFlags
	.word	PE_DATA_DIRECTORIES		@ NumberOfRvaAndSizes
	.rept	PE_DATA_DIRECTORIES
	.word	0, 0				@ address and size: no such table
	.endr
optional_header_end:

section_table:
	.ascii	".text\0\0\0"
	.word	__text_size			@ VirtualSize
	.word	__text_start			@ VirtualAddress
	.word	__text_size			@ SizeOfRawData
	.word	__text_start			@ PointerToRawData
	.word	0, 0				@ relocations, line numbers
	.hword	0, 0
	.word	PE_TEXT_CHARACTERISTICS

	.ascii	".data\0\0\0"
	.word	__data_virtual_size		@ VirtualSize
	.word	__data_start			@ VirtualAddress
	.word	__data_file_size		@ SizeOfRawData
	.word	__data_start			@ PointerToRawData
	.word	0, 0
	.hword	0, 0
	.word	PE_DATA_CHARACTERISTICS
section_table_end:

	/* The offsets and sizes the headers' readers take as fixed. */
	.if	pe_header - image_header != PE_HEADER_OFFSET
	.error	"the PE header must follow the 64-byte image header"
	.endif
	.if	optional_header - pe_header != PE_FILE_HEADER_SIZE
	.error	"the COFF file header is 24 bytes with its signature"
	.endif
	.if	optional_header_end - optional_header != PE_OPTIONAL_HEADER_SIZE
	.error	"the optional header is 96 bytes and its data directories"
	.endif
	.if	section_table_end - section_table != PE_NUMBER_OF_SECTIONS * PE_SECTION_HEADER_SIZE
	.error	"one 40-byte section header for each section"
	.endif

	nop
	nop
