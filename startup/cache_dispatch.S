/* SPDX-License-Identifier: BSD-2-Clause */
/* The dispatcher and the processor cache table: the running processor's
 * main ID picks one row, whose entry for the requested operation is a branch
 * to the routine (or a plain return). Rows are tried in order; specific parts
 * come before the architecture rows that would also match them.
 * Everything here runs on any ARM processor from ARMv3 on, so it uses ARMv4
 * instructions only. */
#include "startup/cp15.h"

	.syntax	unified
	.arm
	.arch	armv4
	.section .text.startup_cache_dispatch, "ax"

	.equ	CACHE_ROW_SIZE, 20

/* cache_op_dispatch
 * In:  r3 = entry offset (8 on, 12 off, 16 clean), and the inputs of the
 *      entry point that set it.
 * Out: branches (does not call) to the first matching row's entry, with
 *      r9 = main ID register and r12 = that row.
 * Clobbers r1, r2, r9, r12, flags. No stack. */
	.global	cache_op_dispatch
	.type	cache_op_dispatch, %function
cache_op_dispatch:
	adr	r12, processor_cache_table
	cp15_read(r9, CP15_MIDR)
1:	ldr	r1, [r12]			@ ID value
	ldr	r2, [r12, #4]			@ ID mask
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3			@ the last row always matches
	add	r12, r12, #CACHE_ROW_SIZE
	b	1b
	.size	cache_op_dispatch, . - cache_op_dispatch

/* One row: ID value, ID mask, then the cache-on, cache-off and clean entries,
 * each a branch or, for "return", a plain return. */
.macro	cache_entry target
	.ifc	\target, return
	mov	pc, lr
	.else
	b	\target
	.endif
.endm
.macro	cache_row id, mask, on, off, clean
	.word	\id, \mask
	cache_entry \on
	cache_entry \off
	cache_entry \clean
.endm

	.align	2
	.global	processor_cache_table
	.type	processor_cache_table, %object
processor_cache_table:
	/* 0: ARM, pre-ARM7 ID format */
	cache_row 0x41000000, 0xff00f000, return, return, return
	/* 1: ARM7-format ARMv3 parts 0x700-0x71f */
	cache_row 0x41007000, 0xfff8fe00, return, return, return
	/* 2: ARM720T: no clean routine */
	cache_row 0x41807200, 0xffffff00, mmu_v4_on, mmu_v4_off, return
	/* 3: ARM740T */
	cache_row 0x41007400, 0xff00ff00, mpu_v3_on, mpu_v3_off, v3_clean
	/* 4: ARM940T, ARM946E-S */
	cache_row 0x41009400, 0xff00ff00, mpu_v4_on, mpu_v4_off, mpu_v4_clean
	/* 5: ARM926EJ-S */
	cache_row 0x41069260, 0xff0ffff0, mmu_v4_on, mmu_v4_off, mmu_v5tej_clean
	/* 6: any other ARM7-format ID */
	cache_row 0x00007000, 0x0000f000, return, return, return
	/* 7: StrongARM SA-110, SA-1100 */
	cache_row 0x4401a100, 0xffffffe0, mmu_v4_on, mmu_v4_off, mmu_v4_clean
	/* 8: StrongARM SA-1110 */
	cache_row 0x6901b110, 0xfffffff0, mmu_v4_on, mmu_v4_off, mmu_v4_clean
	/* 9: Marvell ARMv5TE parts 0x690-0x69f */
	cache_row 0x56056900, 0xffffff00, mmu_v4_on, mmu_v4_off, mmu_v4_clean
	/* 10: Marvell variant 1, ARMv5TE parts 0x800-0x8ff */
	cache_row 0x56158000, 0xfffff000, mmu_v4_on, mmu_v4_off, mmu_v5tej_clean
	/* 11: Marvell, any other ARMv5TE part */
	cache_row 0x56050000, 0xff0f0000, mmu_v4_on, mmu_v4_off, mmu_v5tej_clean
	/* 12: Faraday FA526 */
	cache_row 0x66015261, 0xff01fff1, mmu_fa526_on, mmu_v4_off, fa526_clean
	/* 13: ARMv4T */
	cache_row 0x00020000, 0x000f0000, mmu_v4_on, mmu_v4_off, mmu_v4_clean
	/* 14: ARMv5TE */
	cache_row 0x00050000, 0x000f0000, mmu_v4_on, mmu_v4_off, mmu_v4_clean
	/* 15: ARMv5TEJ */
	cache_row 0x00060000, 0x000f0000, mmu_v4_on, mmu_v4_off, mmu_v5tej_clean
	/* 16: ARMv6, ARM11 parts 0xb00-0xbff */
	cache_row 0x0007b000, 0x000ff000, mmu_v6_on, mmu_v4_off, mmu_v6_clean
	/* 17: CPUID scheme (ARMv7 and later) */
	cache_row 0x000f0000, 0x000f0000, mmu_v7_on, mmu_v7_off, mmu_v7_clean
	/* 18: everything else: leave the caches alone */
	cache_row 0x00000000, 0x00000000, return, return, return
	.size	processor_cache_table, . - processor_cache_table
