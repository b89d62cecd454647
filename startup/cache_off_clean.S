/* SPDX-License-Identifier: BSD-2-Clause */
/* Cache-off and clean routines of the processor cache table. They still run
 * from the old image during a self-copy and with the MMU off at the
 * hand-over, so the linker script places them right after the table, before
 * the hand-over code.
 * Reached only through cache_op_dispatch: r9 = main ID; for a clean also
 * r0 = start, r11 = end (exclusive) and r4 bit 0 = caches deferred (the
 * start-up code has not turned the caches on, nothing of ours is dirty).
 * No stack. Keeps r4-r8, sp. Clobbers r0-r3, r9-r12, flags.
 * The instruction cache enable (bit 12) is never touched.
 * ARMv4 instructions only, except in the ARMv7 routines. */
#include "startup/boot_constants.h"
#include "startup/cp15.h"
#include "startup/processor_bits.h"

	.syntax	unified
	.arm
	.arch	armv4
	.section .text.startup_cache_off_clean, "ax"

	.equ	SCTLR_MMU_DCACHE_WB, SCTLR_M | SCTLR_C | SCTLR_W
	.equ	SCTLR_MMU_DCACHE, SCTLR_M | SCTLR_C

/* The first byte of these routines, for the layout checks of the linker
 * script. */
	.global	cache_off_clean_start
cache_off_clean_start:

/* mpu_v4_off (ARM940T, ARM946E-S) */
	.global	mpu_v4_off
	.type	mpu_v4_off, %function
mpu_v4_off:
	cp15_read(r0, CP15_SCTLR)
	bic	r0, r0, #SCTLR_MMU_DCACHE_WB
	cp15_write(r0, CP15_SCTLR)
	mov	r0, #0
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_INV_DCACHE)
	cp15_write(r0, CP15_ICIALLU)
	mov	pc, lr
	.size	mpu_v4_off, . - mpu_v4_off

/* mpu_v3_off (ARM740T) */
	.global	mpu_v3_off
	.type	mpu_v3_off, %function
mpu_v3_off:
	cp15_read(r0, CP15_SCTLR)
	bic	r0, r0, #SCTLR_MMU_DCACHE_WB
	cp15_write(r0, CP15_SCTLR)
	mov	r0, #0
	cp15_write(r0, CP15_INV_UNIFIED)
	mov	pc, lr
	.size	mpu_v3_off, . - mpu_v3_off

/* mmu_v4_off (ARMv4 to ARMv6 MMU processors) */
	.global	mmu_v4_off
	.type	mmu_v4_off, %function
mmu_v4_off:
	cp15_read(r0, CP15_SCTLR)
	bic	r0, r0, #SCTLR_MMU_DCACHE_WB
	cp15_write(r0, CP15_SCTLR)
	mov	r0, #0
	cp15_write(r0, CP15_INV_ID_CACHES)
	cp15_write(r0, CP15_TLBIALL)
	mov	pc, lr
	.size	mmu_v4_off, . - mmu_v4_off

/* mmu_v7_off (CPUID scheme): MMU and data cache off, W (bit 3) as it is. */
	.global	mmu_v7_off
	.type	mmu_v7_off, %function
mmu_v7_off:
	cp15_read(r0, CP15_SCTLR)
	bic	r0, r0, #SCTLR_MMU_DCACHE
	cp15_write(r0, CP15_SCTLR)
	mov	r0, #0
	cp15_write(r0, CP15_TLBIALL)
	cp15_write(r0, CP15_BPIALL)
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_ISB)
	mov	pc, lr
	.size	mmu_v7_off, . - mmu_v7_off

/* mpu_v4_clean (ARM940T, ARM946E-S): clean and invalidate the data cache by
 * index, 8 segments of 64 entries, then drop the instruction cache. */
	.global	mpu_v4_clean
	.type	mpu_v4_clean, %function
mpu_v4_clean:
	tst	r4, #BOOT_CACHES_DEFERRED
	movne	pc, lr
	mov	r1, #7 << 5			@ segment
1:	mov	r0, #63 << 26			@ entry
2:	orr	r2, r0, r1
	cp15_write(r2, CP15_DCCISW_INDEX)
	subs	r0, r0, #1 << 26
	bhs	2b
	subs	r1, r1, #1 << 5
	bhs	1b
	mov	r0, #0
	cp15_write(r0, CP15_ICIALLU)
	cp15_write(r0, CP15_DSB)
	mov	pc, lr
	.size	mpu_v4_clean, . - mpu_v4_clean

/* fa526_clean (Faraday FA526) */
	.global	fa526_clean
	.type	fa526_clean, %function
fa526_clean:
	tst	r4, #BOOT_CACHES_DEFERRED
	movne	pc, lr
	mov	r0, #0
	cp15_write(r0, CP15_CLEAN_INV_DCACHE)
	cp15_write(r0, CP15_ICIALLU)
	cp15_write(r0, CP15_DSB)
	mov	pc, lr
	.size	fa526_clean, . - fa526_clean

/* mmu_v6_clean (ARM11): the instruction cache and the write buffer are
 * handled even when the caches are deferred. */
	.global	mmu_v6_clean
	.type	mmu_v6_clean, %function
mmu_v6_clean:
	mov	r0, #0
	tst	r4, #BOOT_CACHES_DEFERRED
	cp15_write_if(eq, r0, CP15_CLEAN_INV_DCACHE)
	cp15_write(r0, CP15_ICIALLU)
	cp15_write_if(eq, r0, CP15_CLEAN_INV_UNIFIED)
	cp15_write(r0, CP15_DSB)
	mov	pc, lr
	.size	mmu_v6_clean, . - mmu_v6_clean

/* mmu_v7_clean (CPUID scheme): the whole data cache where the processor
 * offers that, else the range line by line (by address: no set/way walk);
 * the barriers and the instruction cache invalidation always run. */
	.arch	armv7-a
	.global	mmu_v7_clean
	.type	mmu_v7_clean, %function
mmu_v7_clean:
	cp15_read(r2, CP15_SCTLR)
	tst	r2, #SCTLR_CP15BEN
	bne	1f
	orr	r2, r2, #SCTLR_CP15BEN		@ the CP15 barriers below need it
	cp15_write(r2, CP15_SCTLR)
	isb
1:	tst	r4, #BOOT_CACHES_DEFERRED
	bne	3f
	cp15_read(r2, CP15_ID_MMFR1)
	tst	r2, #ID_MMFR1_L1_WHOLE_MASK
	movne	r2, #0
	cp15_write_if(ne, r2, CP15_CLEAN_INV_DCACHE)
	bne	3f
	cp15_read(r2, CP15_CTR)
	mov	r2, r2, lsr #CTR_DMINLINE_SHIFT
	and	r2, r2, #CTR_DMINLINE_MASK	@ log2 words in the smallest D line
	mov	r1, #4
	mov	r2, r1, lsl r2			@ line size in bytes
	sub	r3, r2, #1
	bic	r0, r0, r3			@ first line
	sub	r1, r11, #1
	bic	r1, r1, r3			@ last line
2:	cmp	r0, r1
	cp15_write_if(ls, r0, CP15_DCCIMVAC)
	addls	r0, r0, r2
	bls	2b
3:	mov	r0, #0
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_ICIALLU)
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_ISB)
	mov	pc, lr
	.size	mmu_v7_clean, . - mmu_v7_clean
	.arch	armv4

/* mmu_v5tej_clean (ARMv5TEJ): test, clean and invalidate until the data
 * cache reports clean. */
	.global	mmu_v5tej_clean
	.type	mmu_v5tej_clean, %function
mmu_v5tej_clean:
	tst	r4, #BOOT_CACHES_DEFERRED
	movne	pc, lr
1:	mrc	p15, 0, APSR_nzcv, CP15_TEST_CLEAN_INV
	bne	1b
	mov	r0, #0
	cp15_write(r0, CP15_ICIALLU)
	cp15_write(r0, CP15_DSB)
	mov	pc, lr
	.size	mmu_v5tej_clean, . - mmu_v5tej_clean

/* mmu_v4_clean (ARMv4, ARMv5TE): no clean operation, so dirty lines are
 * written back by evicting them: read twice the data-cache size of our own
 * code, one word per line. Without a cache type register (it reads as the
 * main ID) assume 64 KB in 32-byte steps. */
	.global	mmu_v4_clean
	.type	mmu_v4_clean, %function
mmu_v4_clean:
	tst	r4, #BOOT_CACHES_DEFERRED
	movne	pc, lr
	cp15_read(r2, CP15_CTR)
	teq	r2, r9
	moveq	r1, #0x10000			@ span
	moveq	r3, #32				@ step
	beq	1f
	mov	r1, r2, lsr #CTR_V4_DSIZE_SHIFT
	and	r1, r1, #CTR_V4_DSIZE_MASK
	mov	r0, #1024			@ twice the size
	mov	r1, r0, lsl r1
	tst	r2, #CTR_V4_DM_BIT
	addne	r1, r1, r1, lsr #1
	mov	r2, r2, lsr #CTR_V4_DLEN_SHIFT
	and	r2, r2, #CTR_V4_DLEN_MASK
	mov	r3, #8
	mov	r3, r3, lsl r2
1:	adr	r0, mmu_v4_clean
	bic	r0, r0, #63
	add	r1, r0, r1
2:	ldr	r2, [r0], r3
	teq	r0, r1
	bne	2b
	mov	r0, #0
	cp15_write(r0, CP15_ICIALLU)
	cp15_write(r0, CP15_INV_DCACHE)
	cp15_write(r0, CP15_DSB)
	mov	pc, lr
	.size	mmu_v4_clean, . - mmu_v4_clean

/* v3_clean (ARM740T): invalidating the unified cache is its whole clean. */
	.global	v3_clean
	.type	v3_clean, %function
v3_clean:
	tst	r4, #BOOT_CACHES_DEFERRED
	movne	pc, lr
	mov	r0, #0
	cp15_write(r0, CP15_INV_UNIFIED)
	mov	pc, lr
	.size	v3_clean, . - v3_clean
