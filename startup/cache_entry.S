/* SPDX-License-Identifier: BSD-2-Clause */
/* The three cache entry points of the start-up path. Each names the column
 * of the processor cache table it wants and lets cache_op_dispatch pick the
 * row, so the routine reached returns straight to the caller.
 * No stack; ARMv4 instructions only (runs before the processor is known). */
#include "startup/asm_macros.h"

	.syntax	unified
	.arm
	.arch	armv4
	.section .text.startup_cache_entry, "ax"

	/* Entry offsets inside a table row (after the ID value and mask). */
	.equ	CACHE_ROW_ON, 8
	.equ	CACHE_ROW_OFF, 12
	.equ	CACHE_ROW_CLEAN, 16

/* enable_caches
 * In:  r4 = kernel execution address (bit 0 clear); MMU or protection unit off.
 * Out: MMU or protection unit and caches on as the processor's row does it;
 *      an MMU processor runs on the boot page directory below r4.
 * Keeps r4, r5, r7, r8, sp. Clobbers r0-r3, r6, r9-r12, lr, flags. */
	.global	enable_caches
	.type	enable_caches, %function
enable_caches:
	mov	r3, #CACHE_ROW_ON
	b	cache_op_dispatch
	.size	enable_caches, . - enable_caches

/* disable_caches
 * Out: MMU or protection unit and data cache off; the instruction cache is
 *      left as it is.
 * Keeps r4-r8, sp. Clobbers r0-r3, r9-r12, flags. */
	.global	disable_caches
	.type	disable_caches, %function
disable_caches:
	mov	r3, #CACHE_ROW_OFF
	b	cache_op_dispatch
	.size	disable_caches, . - disable_caches

/* clean_caches
 * In:  r0 = start, r1 = end (exclusive, not 0) of a range that must reach
 *      memory; r4 bit 0 set = caches deferred (nothing of ours is dirty).
 * Out: the range is written back from the data cache and no stale
 *      instructions remain for it.
 * Keeps r4-r8, sp (r6 holds the relocation offset across the self-copy).
 * Clobbers r0-r3, r9-r12, flags. */
	.global	clean_caches
	.type	clean_caches, %function
clean_caches:
	mov	r3, #CACHE_ROW_CLEAN
	mov	r11, r1				@ the dispatcher needs r1
	b	cache_op_dispatch
	.size	clean_caches, . - clean_caches
