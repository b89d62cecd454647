/* SPDX-License-Identifier: BSD-2-Clause */
/* HYP mode support: the image works in SVC mode, and an image entered in HYP
 * mode enters the kernel in HYP mode again through a hyp-call. */
#include "startup/asm_macros.h"
#include "startup/cp15.h"
#include "startup/processor_bits.h"

	.syntax	unified
	.arm
	.arch	armv7-a
	.arch_extension virt
	.section .text.startup_hyp, "ax"

	.equ	HYPCALL_LOAD_HVBAR, 0
	.equ	HYPCALL_BAD_FUNCTION, 0x0badca11

	/* HYP vector table entries (offsets) and the empty entry, "b ." */
	.equ	HYP_VECTOR_HVC_IN_HYP, 0x08
	.equ	HYP_VECTOR_HYP_TRAP, 0x14
	.equ	BRANCH_TO_ITSELF, 0xeafffffe

/* slide_vector_branch table, entry
 * Moves the branch at that entry of a HYP vector table down with the table,
 * to the 32-byte boundary below the table's running address: its 24-bit
 * offset grows by the words moved. The offset is worked on in the top bits,
 * so that a carry out of it falls off and the condition and opcode byte
 * stay as they are.
 * Out: r4 = the boundary, where the moved table starts. Changes r7. */
.macro slide_vector_branch table, entry
	running_address r4, \table
	ldr	r7, [r4, #\entry]
	ror	r7, r7, #24			@ offset in bits 31:8
	add	r7, r7, r4, lsl #6		@ + the table's address in words
	bic	r4, r4, #HVBAR_ALIGN - 1
	sub	r7, r7, r4, lsl #6		@ - the boundary's: + the words moved
	ror	r7, r7, #8
	str	r7, [r4, #\entry]
.endm

/* hyp_mode_prepare
 * Outside HYP mode: returns at once. In HYP mode: installs
 * hyp_call_vector_table and leaves HYP neutral for the drop to SVC (no traps,
 * HYP MMU and caches off, real ID values visible at PL1, GIC system
 * registers usable below when present). An image loaded off a 32-byte
 * boundary first has its HYP vector tables moved down to one.
 * In: nothing. No stack. Changes r4, r7, flags; keeps every other register. */
	.global	hyp_mode_prepare
	.type	hyp_mode_prepare, %function
hyp_mode_prepare:
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	teq	r4, #PSR_MODE_HYP
	movne	pc, lr

	running_address r4, hyp_call_vector_table
	tst	r4, #HVBAR_ALIGN - 1
	bne	slide_hyp_vector_tables
hyp_vectors_placed:
	hyp_write(r4, CP15_HVBAR)
	mov	r4, #0
	hyp_write(r4, CP15_HCR)
	hyp_write(r4, CP15_HCPTR)
	hyp_write(r4, CP15_HSTR)
	hyp_write(r4, CP15_HSCTLR)
	hyp_read(r4, CP15_HDCR)
	and	r4, r4, #HDCR_HPMN_MASK		@ keep HPMN only
	hyp_write(r4, CP15_HDCR)

	cp15_read(r4, CP15_SCTLR)
	orr	r4, r4, #SCTLR_CP15BEN
	bic	r4, r4, #SCTLR_ITD | SCTLR_SED
	bic	r4, r4, #SCTLR_WXN | SCTLR_UWXN
	cp15_write(r4, CP15_SCTLR)

	cp15_read(r4, CP15_MIDR)
	hyp_write(r4, CP15_VPIDR)
	cp15_read(r4, CP15_MPIDR)
	hyp_write(r4, CP15_VMPIDR)

	cp15_read(r4, CP15_ID_PFR1)
	tst	r4, #ID_PFR1_GIC_MASK		@ GIC system-register interface?
	beq	1f
	hyp_read(r4, CP15_ICC_HSRE)
	orr	r4, r4, #ICC_HSRE_SRE | ICC_HSRE_ENABLE
	hyp_write(r4, CP15_ICC_HSRE)
	isb
	hyp_read(r4, CP15_ICC_HSRE)
	tst	r4, #ICC_HSRE_SRE
	beq	1f
	mov	r7, #0
	hyp_write(r7, CP15_ICH_HCR)		@ virtual CPU interface off
1:	mov	pc, lr
	.size	hyp_mode_prepare, . - hyp_mode_prepare

/* slide_hyp_vector_tables
 * Part of hyp_mode_prepare, for an image that runs off a 32-byte boundary:
 * HVBAR drops the low 5 bits of a table's running address, so each HYP
 * vector table is moved down to the boundary below, into the room in front
 * of it (hyp_vector_table_room), where HVBAR then finds it. The moved tables
 * are part of the image from now on: a self-copy keeps the image's offset
 * modulo 32 and carries them along. The entries that branch out of a table
 * move first (each reaches as many words further as it moved down), then
 * the others are written as branches to themselves.
 * In:  r4 = running address of hyp_call_vector_table; HYP mode, HYP MMU off.
 * Out: back at hyp_vectors_placed with r4 = where that table now lies.
 * Changes r7, flags. */
	.type	slide_hyp_vector_tables, %function
slide_hyp_vector_tables:
	/* The branches out of a table first, in entry order: each is read
	 * before a write lands on it, every write lying below the entries
	 * still to be read. */
	slide_vector_branch handover_hyp_vectors, HYP_VECTOR_HVC_IN_HYP
	slide_vector_branch handover_hyp_vectors, HYP_VECTOR_HYP_TRAP
	movw	r7, #:lower16:BRANCH_TO_ITSELF
	movt	r7, #:upper16:BRANCH_TO_ITSELF
	.irp	entry, 0x00, 0x04, 0x0c, 0x10, 0x18, 0x1c
	str	r7, [r4, #\entry]
	.endr
	slide_vector_branch hyp_call_vector_table, HYP_VECTOR_HYP_TRAP
	movw	r7, #:lower16:BRANCH_TO_ITSELF
	movt	r7, #:upper16:BRANCH_TO_ITSELF
	.irp	entry, 0x00, 0x04, 0x08, 0x0c, 0x10, 0x18, 0x1c
	str	r7, [r4, #\entry]
	.endr
	/* The tables are new instructions, written past the caches (HYP MMU
	 * off): nothing fetched before may stand for them. */
	dsb
	mov	r7, #0
	cp15_write(r7, CP15_ICIALLU)
	dsb
	isb
	b	hyp_vectors_placed
	.size	slide_hyp_vector_tables, . - slide_hyp_vector_tables

/* hvc_load_hvbar
 * In: r0 = running address of a HYP vector table; off a 32-byte boundary
 *     only in an image that hyp_mode_prepare found so, which has moved the
 *     table down to the boundary below.
 * From SVC: HVBAR = r0 rounded down to 32 bytes, returns r0 = 0. From HYP
 * with handover_hyp_vectors installed: does not return (the kernel is
 * entered).
 * Changes r0, r1. */
	.global	hvc_load_hvbar
	.type	hvc_load_hvbar, %function
hvc_load_hvbar:
	bic	r1, r0, #HVBAR_ALIGN - 1
	mov	r0, #HYPCALL_LOAD_HVBAR
	hvc	#0
	mov	pc, lr
	.size	hvc_load_hvbar, . - hvc_load_hvbar

/* hyp_call_handler
 * Reached through the Hyp-trap entry. In: r0 = function, r1 = argument.
 * Out: r0 = result; every other register unchanged. */
	.type	hyp_call_handler, %function
hyp_call_handler:
	teq	r0, #HYPCALL_LOAD_HVBAR
	bne	1f
	hyp_write(r1, CP15_HVBAR)
	mov	r0, #0
	eret
1:	movw	r0, #:lower16:HYPCALL_BAD_FUNCTION
	movt	r0, #:upper16:HYPCALL_BAD_FUNCTION
	eret
	.size	hyp_call_handler, . - hyp_call_handler

/* hyp_call_vector_table
 * Installed by hyp_mode_prepare: only the Hyp trap (an HVC from SVC) is
 * served; any other exception stops in its own entry. */
	hyp_vector_table_room
	.global	hyp_call_vector_table
	.type	hyp_call_vector_table, %object
hyp_call_vector_table:
	b	.				@ 0x00 not used
	b	.				@ 0x04 undefined instruction
	b	.				@ 0x08 HVC in HYP mode
	b	.				@ 0x0c prefetch abort
	b	.				@ 0x10 data abort
	b	hyp_call_handler		@ 0x14 Hyp trap
	b	.				@ 0x18 IRQ
	b	.				@ 0x1c FIQ
	.size	hyp_call_vector_table, . - hyp_call_vector_table
