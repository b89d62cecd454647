/* SPDX-License-Identifier: BSD-2-Clause */
/* The older-processor test image: linked at 0, runs anywhere. The stack and
 * scratch word lie in the file so that nothing needs clearing. */
ENTRY(cpu_image_start)
SECTIONS
{
	. = 0;
	__text_start = .;	/* the code's first byte, for build_section_map */
	.text : {
		KEEP(*(.text.cpu_image_entry))
		KEEP(*(.text.startup_cache_entry))
		KEEP(*(.text.startup_cache_dispatch))
		KEEP(*(.text.startup_cache_off_clean))
		KEEP(*(.text.startup_cache_on))
		. = ALIGN(16);
		cpu_image_scratch = .;
		. += 16;
		. += 0x1000;
		cpu_image_stack_top = .;
		cpu_image_end = .;
	}
	/DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.note*) *(.ARM.attributes) }
}
