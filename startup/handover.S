/* SPDX-License-Identifier: BSD-2-Clause */
/* Kernel hand-over and the entry that the UEFI boot stub calls last.
 * Everything here runs, or may run, with the MMU and caches off; the UEFI
 * entry cleans this span (from cache_op_dispatch up to its own end) out of
 * the caches first, so the linker script places it after the cache-off and
 * clean routines. */
#include "startup/boot_constants.h"
#include "startup/asm_macros.h"
#include "startup/cp15.h"
#include "startup/processor_bits.h"

	.syntax	unified
	.arm
	.arch	armv7-a
	.arch_extension virt
	.section .text.startup_handover, "ax"

/* handover_hyp_vectors
 * HYP vector table installed for the hand-over: an HVC from SVC (Hyp trap)
 * enters the kernel in HYP mode; an HVC from HYP itself turns the HYP MMU
 * and data cache off first. Every other exception stops here. */
	hyp_vector_table_room
	.global	handover_hyp_vectors
	.type	handover_hyp_vectors, %object
handover_hyp_vectors:
	b	.				@ 0x00 not used
	b	.				@ 0x04 undefined instruction
	b	jump_to_kernel_from_hyp		@ 0x08 HVC in HYP mode
	b	.				@ 0x0c prefetch abort
	b	.				@ 0x10 data abort
	b	jump_to_kernel			@ 0x14 Hyp trap
	b	.				@ 0x18 IRQ
	b	.				@ 0x1c FIQ
	.size	handover_hyp_vectors, . - handover_hyp_vectors

/* jump_to_kernel
 * In: r4 = kernel execution address (bit 0 clear), r7 = machine type,
 *     r8 = device tree. Enters the kernel in A32 state. */
	.global	jump_to_kernel
	.type	jump_to_kernel, %function
jump_to_kernel:
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
	.size	jump_to_kernel, . - jump_to_kernel
	.global	jump_to_kernel_end
jump_to_kernel_end:

/* jump_to_kernel_from_hyp
 * Reached through the HVC-in-HYP entry: HYP MMU (M) and data cache (C) off,
 * every other HSCTLR bit kept, then the kernel. */
	.global	jump_to_kernel_from_hyp
	.type	jump_to_kernel_from_hyp, %function
jump_to_kernel_from_hyp:
	hyp_read(r0, CP15_HSCTLR)
	bic	r0, r0, #HSCTLR_M | HSCTLR_C
	hyp_write(r0, CP15_HSCTLR)
	isb
	b	jump_to_kernel
	.size	jump_to_kernel_from_hyp, . - jump_to_kernel_from_hyp

/* uefi_startup_entry
 * Called by the UEFI boot stub after the exit from boot services.
 * In:  r0 = kernel execution address (reserved by the stub, outside the
 *      image), r1 = device tree address, r2 = the tree's total size.
 * Out: never returns; the caller's stack is abandoned. */
	.global	uefi_startup_entry
	.type	uefi_startup_entry, %function
uefi_startup_entry:
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2				@ the cache routines keep r5
	running_address r0, cache_op_dispatch
	adr	r1, uefi_startup_entry_end
	bl	clean_caches			@ the code that runs with caches off
	mrs	r0, cpsr
	msr	spsr_cxsf, r0			@ the entry mode record
	and	r0, r0, #PSR_MODE_MASK
	teq	r0, #PSR_MODE_HYP
	bne	3f

	hyp_read(r0, CP15_HSCTLR)
	tst	r0, #HSCTLR_M
	beq	1f
	/* HYP with its MMU on: stay on the firmware's mapping. */
	bic	r0, r0, #HSCTLR_TE		@ take HYP exceptions in A32
	hyp_write(r0, CP15_HSCTLR)
	adr	r0, handover_hyp_vectors
	hyp_write(r0, CP15_HVBAR)
	isb
	b	4f

	/* HYP with its MMU off: drop to SVC as the classic entry does. */
1:	mov	r9, r4
	bl	hyp_mode_prepare
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #PSR_SVC_MASKED
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0			@ SPSR_hyp: banked access from HYP faults
	adr	r1, 2f
	msr	elr_hyp, r1
	eret
2:	mov	r0, #PSR_MODE_HYP
	msr	spsr_cxsf, r0
	orr	r4, r9, #BOOT_CACHES_DEFERRED
	b	4f

3:	cp15_read(r0, CP15_SCTLR)
	tst	r0, #SCTLR_M
	orreq	r4, r4, #BOOT_CACHES_DEFERRED	@ MMU off: turn caches on at the join

4:	mov	r0, r8
	add	r1, r8, r5
	bl	clean_caches			@ the tree
	ldr	sp, uefi_stack_offset
uefi_stack_base:
	add	sp, pc, sp
	mov	r7, #BOOT_UEFI_MACHINE_TYPE	@ assembled as an MVN
	b	startup_join
uefi_stack_offset:
	.word	__stack_top - (uefi_stack_base + 8)
	.size	uefi_startup_entry, . - uefi_startup_entry
	.global	uefi_startup_entry_end
uefi_startup_entry_end:
