/* SPDX-License-Identifier: BSD-2-Clause */
/* Image extension table, for boot loaders, and for the UEFI stub, which
 * reserves memory for the kernel's bss from the word it labels here.
 * Placed right after the code; the header's word at 0x38 points here. */
#include "startup/boot_constants.h"

	.section .ext_table, "a"
	.align	2
	.global	image_extension_table
	.type	image_extension_table, %object
image_extension_table:
	.word	6				@ words in this entry
	.word	BOOT_EXT_TABLE_TAG		@ "KLSZ"
	.word	payload_size_word		@ offset of the payload size word
	.global	kernel_bss_size_word
kernel_bss_size_word:
	.word	boot_kernel_bss_size		@ the kernel's bss size (build input)
	.word	BOOT_TEXT_OFFSET
	.word	BOOT_HEAP_SIZE
	.word	0				@ end of the table
	.size	image_extension_table, . - image_extension_table
