/* The first 4 KB of the boot image: the image header, which is at once A32
 * code, the MS-DOS signature of a PE/COFF file and words for boot loaders,
 * then the PE/COFF headers. Every value that depends on the layout comes from
 * the linker script (boot.ld). */
#include "startup/boot_constants.h"

	.syntax	unified
	.arm
	.section .head, "ax"

	.global	image_header
image_header:
	/* EOR r5, r5, #0x4d000 twice: "MZ", and r5 ends unchanged. */
	.word	0xe2255a4d
	.word	0xe2255a4d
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
	.hword	0x01c2				@ Machine: ARM with Thumb interworking
	.hword	2				@ NumberOfSections
	.word	0				@ TimeDateStamp
	.word	0, 0				@ symbol table: none
	.hword	optional_header_end - optional_header
	.hword	0x0306				@ executable, 32-bit, stripped; relocatable
optional_header:
	.hword	0x010b				@ PE32
	.byte	2, 0x14				@ linker version
	.word	__text_size			@ SizeOfCode
	.word	__data_virtual_size		@ SizeOfInitializedData
	.word	0				@ SizeOfUninitializedData
	.word	uefi_boot_main			@ AddressOfEntryPoint
	.word	__text_start			@ BaseOfCode
	.word	__data_start			@ BaseOfData
	.word	0				@ ImageBase: the link address
	.word	0x1000				@ SectionAlignment
	.word	0x200				@ FileAlignment
	.hword	0, 0				@ operating system version
	.hword	1, 0				@ image version
	.hword	0, 0				@ subsystem version
	.word	0				@ Win32VersionValue
	.word	__image_size			@ SizeOfImage
	.word	__text_start			@ SizeOfHeaders
	.word	0				@ CheckSum
	.hword	10				@ Subsystem: EFI application
	.hword	0				@ DllCharacteristics
	.word	0, 0, 0, 0, 0			@ stack/heap sizes, LoaderFlags
	.word	6				@ NumberOfRvaAndSizes
	.rept	6
	.word	0, 0				@ export, import, resource, exception,
	.endr					@ certificate, base relocation: none
optional_header_end:

	.ascii	".text\0\0\0"
	.word	__text_size			@ VirtualSize
	.word	__text_start			@ VirtualAddress
	.word	__text_size			@ SizeOfRawData
	.word	__text_start			@ PointerToRawData
	.word	0, 0				@ relocations, line numbers
	.hword	0, 0
	.word	0x60000020			@ code, execute, read

	.ascii	".data\0\0\0"
	.word	__data_virtual_size		@ VirtualSize
	.word	__data_start			@ VirtualAddress
	.word	__data_file_size		@ SizeOfRawData
	.word	__data_start			@ PointerToRawData
	.word	0, 0
	.hword	0, 0
	.word	0xc0000040			@ initialised data, read, write

	nop
	nop
