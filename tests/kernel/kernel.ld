/* SPDX-License-Identifier: BSD-2-Clause */
/* Test kernel: linked at 0, entered at its first byte wherever it lies. */
ENTRY(kernel_start)
SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.entry))
		*(.text .text.*)
		*(.rodata .rodata.*)
	}
	.data : { *(.data .data.*) }
	.got : { *(.got .got.plt) }
	.filler : { KEEP(*(.filler)) }
	. = ALIGN(8);
	__kernel_image_end = .;
	.bss (NOLOAD) : { *(.bss .bss.* COMMON) }
	/DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.note*) }
}
ASSERT(SIZEOF(.got) == 0, "the test kernel must reach everything PC-relatively")
