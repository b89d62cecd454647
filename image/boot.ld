/* SPDX-License-Identifier: BSD-2-Clause */
/* Boot image layout. Linked at 0 and laid out in the file exactly as in
 * memory: each PE section's file offset equals its address. Every layout
 * word of the headers is derived here. */
#include "image/pe_coff.h"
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
		. = PE_HEADERS_SIZE;
	}

	__text_start = .;
	.text : {
		/* The start-up code in the order it relies on; the ASSERTs at the
		 * end of this script say why. */
		KEEP(*(.text.startup_path))
		KEEP(*(.text.startup_cache_entry))
		KEEP(*(.text.startup_cache_dispatch))
		KEEP(*(.text.startup_cache_off_clean))
		KEEP(*(.text.startup_handover))
		KEEP(*(.text.startup_cache_on))
		KEEP(*(.text.startup_hyp))
		KEEP(*(.text.startup_path_tail))
		*(.text .text.*)
		*(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
		. = ALIGN(4);
		KEEP(*(.ext_table))
		*(.rodata .rodata.*)
		KEEP(*(.payload))
	}
	. = ALIGN(PE_SECTION_ALIGNMENT);

	__data_start = .;
	.data : {
		__got_start = .;
		*(.got.plt) *(.igot.plt) *(.got) *(.igot)
		__got_end = .;
		KEEP(*(.data.got_record))
		*(.data .data.*)
		. = ALIGN(PE_FILE_ALIGNMENT);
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
	__image_size = ALIGN(__heap_end, PE_FILE_ALIGNMENT);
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

/* What the start-up and cache code rely on in the layout. */
ASSERT(__text_start == PE_HEADERS_SIZE && boot_entry == __text_start,
       "boot_entry must open the code at 0x1000: the header branches there, and a self-copy moves only what lies from startup_reentry on")
ASSERT(image_extension_table - __text_start <= 0x100000,
       "the code must fit in 1 MB: the boot page directory keeps the section of its first byte and the next cacheable")
ASSERT(startup_reentry < clean_caches && clean_caches < jump_to_kernel &&
       startup_reentry < cache_op_dispatch && cache_off_clean_start < jump_to_kernel,
       "clean_caches, the dispatcher, its table and the clean routines run from the old image during a self-copy: they must lie between startup_reentry and jump_to_kernel, the span the copy margin is made for")
ASSERT(startup_join < clean_caches && startup_join < correct_offset_table && startup_join < hvc_load_hvbar &&
       startup_join < handover_hyp_vectors && startup_join < unpack_kernel_payload,
       "a kernel that ends at or below startup_join is decompressed over the image below it, without a copy: all that runs from startup_join on must lie beyond it")
ASSERT(startup_join + boot_self_copy_margin - 0xff >= jump_to_kernel_end,
       "a self-copy lands at least the copy margin less 255 bytes above startup_join: that must clear jump_to_kernel_end, or the copy overwrites code the old image still runs")
ASSERT(cache_op_dispatch < processor_cache_table && processor_cache_table < cache_off_clean_start &&
       cache_off_clean_start < handover_hyp_vectors && handover_hyp_vectors < jump_to_kernel &&
       jump_to_kernel < jump_to_kernel_from_hyp && jump_to_kernel_from_hyp < uefi_startup_entry &&
       uefi_startup_entry < uefi_startup_entry_end,
       "the UEFI entry cleans from cache_op_dispatch to uefi_startup_entry_end what runs with the caches off: the dispatcher, its table, the cache-off and clean routines and the hand-over code must lie there, in this order")
ASSERT((handover_hyp_vectors & 31) == 0 && (hyp_call_vector_table & 31) == 0,
       "a HYP vector table must lie on a 32-byte boundary: HVBAR ignores the low 5 bits")
ASSERT((mmu_switch_block & 31) == 0,
       "the MMU switch's write, read-back and return must share one 32-byte cache line")
ASSERT((__heap_end - __bss_end) + (startup_reentry - early_enable_test) + BOOT_PAGE_DIR_SIZE <= BOOT_EARLY_EXTRA,
       "the early-enable headroom beyond bss must keep the boot page directory (up to twice its size below the kernel) off the start-up stack and heap")
ASSERT(__got_start == __data_start, "the global offset table must open .data, ahead of the stub's variables, where the layout puts it")
ASSERT(got_corrected_delta < __got_start || got_corrected_delta >= __got_end,
       "the record of the load delta must lie outside the offset table, or each correction would change it too")
ASSERT(__bss_start == __data_file_end, "bss must follow the initialised data")
ASSERT((__bss_start & 7) == 0 && (__bss_end & 7) == 0 && (__stack_top & 7) == 0,
       "bss is cleared in whole words and the stack above it must be 8-byte aligned for the procedure-call standard")
