/* SPDX-License-Identifier: BSD-2-Clause */
/* Correction of the global offset table for the running address. */
#include "startup/asm_macros.h"

	.syntax	unified
	.arm
	.section .text.startup_path_tail, "ax"

/* correct_offset_table
 * Makes every word of the global offset table valid for the address the
 * image runs at. The table records the load delta it was last corrected for,
 * so each call adds only the difference: it may run at both entries, before
 * and after a self-copy, and from C (procedure-call standard).
 * In:  nothing. Out: nothing. No stack.
 * Clobbers r0-r3, r12, flags; keeps everything else. */
	.global	correct_offset_table
	.type	correct_offset_table, %function
correct_offset_table:
	running_address r0, startup_addresses
	ldr	r1, [r0]
	sub	r0, r0, r1			@ load delta
	running_address r1, got_corrected_delta
	ldr	r2, [r1]
	subs	r2, r0, r2			@ still to add
	moveq	pc, lr
	str	r0, [r1]
	running_address r3, __got_start
	running_address r12, __got_end
1:	cmp	r3, r12
	ldrlo	r0, [r3]
	addlo	r0, r0, r2
	strlo	r0, [r3], #4
	blo	1b
	mov	pc, lr
	.size	correct_offset_table, . - correct_offset_table

	.section .data.got_record, "aw"
	.align	2
/* The load delta the offset table currently holds (0: as linked). */
	.global	got_corrected_delta
got_corrected_delta:
	.word	0
