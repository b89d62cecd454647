/* Boot image layout. Linked at 0 and laid out in the file exactly as in
 * memory: each PE section's file offset equals its address. Every layout
 * word of the headers is derived here. */
#include "startup/boot_constants.h"

OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(boot_entry)
INCLUDE kernel_info.ld

SECTIONS
{
	. = 0;
	.head : {
		KEEP(*(.head))
		. = 0x1000;
	}

	__text_start = .;
	.text : {
		/* boot_entry first: the header branches to 0x1000. From
		 * startup_reentry to jump_to_kernel lies what still runs from the
		 * old image during and after a self-copy; from cache_op_dispatch
		 * to the end of uefi_startup_entry what runs with caches off. */
		KEEP(*(.text.startup_path))
		KEEP(*(.text.startup_cache_entry))
		KEEP(*(.text.startup_cache_dispatch))
		KEEP(*(.text.startup_handover))
		KEEP(*(.text.startup_cache_on))
		KEEP(*(.text.startup_hyp))
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
		. = ALIGN(4);
		KEEP(*(.ext_table))
		*(.rodata .rodata.*)
		KEEP(*(.payload))
	}
	. = ALIGN(0x1000);

	__data_start = .;
	.data : {
		__got_start = .;
		*(.got.plt) *(.igot.plt) *(.got) *(.igot)
		__got_end = .;
		KEEP(*(.data.got_record))
		*(.data .data.*)
		. = ALIGN(0x200);
	}
	__data_file_end = .;

	.bss (NOLOAD) : {
		__bss_start = .;
		*(.bss .bss.* COMMON)
		. = ALIGN(8);
		__bss_end = .;
	}
	__stack_top = __bss_end + BOOT_STACK_SIZE;
	__heap_end = __stack_top + BOOT_HEAP_SIZE;

	/* SizeOfImage covers the stack and the whole decompression heap, so
	 * that under UEFI the heap lies in memory the firmware gave the image. */
	__image_size = ALIGN(__heap_end, 0x200);
	__text_size = __data_start - __text_start;
	__data_file_size = __data_file_end - __data_start;
	__data_virtual_size = __image_size - __data_start;

	boot_self_copy_margin = ((jump_to_kernel_end - startup_reentry + 256) & ~0xff);

	.init_array (NOLOAD) : { __init_array_start = .; *(.init_array*) *(.ctors*) __init_array_end = .; }

	/DISCARD/ : {
		*(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) *(.eh_frame*)
		*(.interp) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash)
	}
}

ASSERT(__init_array_start == __init_array_end, "the image may have no static constructors")
ASSERT(boot_entry == 0x1000, "boot_entry must start the code at 0x1000")
ASSERT(image_extension_table - __text_start <= 0x100000,
       "the code must fit in 1 MB: the boot page directory keeps the section of its first byte and the next cacheable")
ASSERT(__bss_start == __data_file_end, "bss must follow the initialised data")
