/* SPDX-License-Identifier: BSD-2-Clause */
/* Test kernel entry: records the hand-over state before anything changes it,
 * then reports from C++. Position independent: runs wherever it is entered. */
#include "startup/cp15.h"

	.syntax	unified
	.arm
	.arch	armv7-a
	.arch_extension virt
	.section .text.entry, "ax"

	.global	kernel_start
kernel_start:
	b	kernel_entry
	.ascii	"KTST"			@ header magic
	.global	kernel_image_crc
kernel_image_crc:
	.word	0			@ CRC-32 of the image with this word 0; patched after the link
	.global	kernel_image_size
kernel_image_size:
	.word	0			@ patched after the link

/* kernel_entry
 * In: the hand-over registers r0-r2. Saves them with CPSR, SCTLR and (in HYP)
 * HSCTLR into the entry record, sets a stack and calls kernel_main. */
kernel_entry:
	adr	r12, entry_record_offset
	ldr	r11, [r12]
	add	r11, r11, r12		@ the entry record
	stmia	r11!, {r0-r2}
	mrrc	p15, 1, r9, r10, c14	@ CNTVCT: with -icount, instructions since reset
	mrs	r3, cpsr
	str	r3, [r11], #4
	cp15_read(r0, CP15_SCTLR)
	str	r0, [r11], #4
	mov	r0, #0
	and	r1, r3, #0x1f
	teq	r1, #0x1a
	bne	1f
	hyp_read(r0, CP15_HSCTLR)
1:	str	r0, [r11], #4
	adr	r0, kernel_start
	str	r0, [r11], #4		@ the address we were entered at
	stmia	r11!, {r9, r10}
	adr	r12, stack_top_offset
	ldr	sp, [r12]
	add	sp, sp, r12
	adr	r12, entry_record_offset
	ldr	r0, [r12]
	add	r0, r0, r12
	bl	kernel_main
	b	.

entry_record_offset:
	.word	kernel_entry_record - entry_record_offset
stack_top_offset:
	.word	kernel_stack_top - stack_top_offset

/* semihosting_call: r0 = operation, r1 = parameter; returns r0. */
	.global	semihosting_call
	.type	semihosting_call, %function
semihosting_call:
	svc	0x123456
	bx	lr
	.size	semihosting_call, . - semihosting_call

	.section .bss.entry, "aw", %nobits
	.align	3
	.global	kernel_entry_record
kernel_entry_record:
	.space	4 * 10
	.align	3
kernel_stack:
	.space	16384
kernel_stack_top:
