/* SPDX-License-Identifier: BSD-2-Clause */
/* Cache-on routines of the processor cache table, and the boot page
 * directory they build: a flat map of 1 MB sections, the 256 MB RAM window
 * and the two sections from the running code's first byte cacheable,
 * everything else uncached and unbuffered. Reached only through
 * cache_op_dispatch with r4 = kernel execution address and r9 = main ID; no
 * stack.
 * Keeps r4, r5, r7, r8, sp. Clobbers r0-r3, r6, r9-r12, flags.
 * The start-up path calls map_code_sections itself, before a self-copy,
 * to add the copy's code to the directory.
 * ARMv4 instructions only, except in mmu_v7_on and map_code_sections. */
#include "startup/boot_constants.h"
#include "startup/asm_macros.h"
#include "startup/cp15.h"
#include "startup/processor_bits.h"

	.syntax	unified
	.arm
	.arch	armv4
	.section .text.startup_cache_on, "ax"

	.equ	SECTION_BASE_DESC, 0xc12	@ section, AP full access, bit 4 set
	.equ	SECTION_ATTR_BITS, 0x1c		@ B, C and bit 4 (XN on ARMv7)
	.equ	SECTION_XN, 0x10
	.equ	SECTION_AP_FULL, 0xc00
	.equ	SECTION_B, 0x4
	.equ	SECTION_SIZE, 0x100000
	.equ	RAM_WINDOW_SIZE, 0x10000000
	.equ	RAM_WINDOW_ALIGN_SHIFT, 18	@ 256 KB
	.equ	PAGE_DIR_ALIGN_SHIFT, 14	@ 16 KB
	.equ	RAM_ATTR_PRE_V7, 0x1e		@ C, B, bit 4 (must be one)
	.equ	RAM_ATTR_V7, 0x0e		@ C, B, executable
	.equ	SECTION_SHIFT, 20		@ 1 MB sections

/* dst = boot page directory of the kernel execution address kernel (bit 0
 * clear): the 16 KB below it, rounded down to 16 KB. */
.macro	page_directory dst, kernel
	sub	\dst, \kernel, #BOOT_PAGE_DIR_SIZE
	mov	\dst, \dst, lsr #PAGE_DIR_ALIGN_SHIFT
	mov	\dst, \dst, lsl #PAGE_DIR_ALIGN_SHIFT
.endm

	.equ	MPU_REGION_4G, 0x3f		@ base 0, size 4 GB, enabled
	.equ	MPU_REGION7_BIT, 0x80
	.equ	MPU_REGION7_FULL_ACCESS, 0xc000

/* mmu_v6_on (ARM11): alignment checks off, unaligned access on, then the
 * ARMv4 sequence. */
	.global	mmu_v6_on
	.type	mmu_v6_on, %function
mmu_v6_on:
	cp15_read(r0, CP15_SCTLR)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	cp15_write(r0, CP15_SCTLR)
	.size	mmu_v6_on, . - mmu_v6_on
	/* fall through */

/* mmu_v4_on (ARMv4, ARMv5 and ARMv6 MMU processors): directory, then MMU,
 * caches, write buffer and round-robin replacement on. */
	.global	mmu_v4_on
	.type	mmu_v4_on, %function
mmu_v4_on:
	mov	r12, lr
	mov	r6, #RAM_ATTR_PRE_V7
	bl	build_section_map
	mov	r0, #0
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_TLBIALL)
	cp15_read(r0, CP15_SCTLR)
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_SBO_4_5
	bl	mmu_switch_on
	mov	r0, #0
	cp15_write(r0, CP15_TLBIALL)
	mov	pc, r12
	.size	mmu_v4_on, . - mmu_v4_on

/* mmu_fa526_on (Faraday FA526): as ARMv4, but only the instruction cache bit
 * is added besides M, C and W. */
	.global	mmu_fa526_on
	.type	mmu_fa526_on, %function
mmu_fa526_on:
	mov	r12, lr
	mov	r6, #RAM_ATTR_PRE_V7
	bl	build_section_map
	mov	r0, #0
	cp15_write(r0, CP15_INV_ID_CACHES)
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_TLBIALL)
	cp15_read(r0, CP15_SCTLR)
	orr	r0, r0, #SCTLR_I
	bl	mmu_switch_on
	mov	r0, #0
	cp15_write(r0, CP15_TLBIALL)
	mov	pc, r12
	.size	mmu_fa526_on, . - mmu_fa526_on

/* mmu_v7_on (CPUID scheme): with a VMSA, directory and MMU on with
 * short descriptors and domain 0 client (AP and execute-never apply);
 * without one (protection-unit ARMv7), only the caches. Uses r11 for the
 * VMSA flag. */
	.arch	armv7-a
	.global	mmu_v7_on
	.type	mmu_v7_on, %function
mmu_v7_on:
	cp15_read(r0, CP15_SCTLR)
	tst	r0, #SCTLR_CP15BEN
	bne	1f
	orr	r0, r0, #SCTLR_CP15BEN		@ the CP15 barriers below need it
	cp15_write(r0, CP15_SCTLR)
	isb
1:	mov	r12, lr
	cp15_read(r0, CP15_ID_MMFR0)
	ands	r11, r0, #ID_MMFR0_VMSA_MASK
	movne	r6, #RAM_ATTR_V7
	blne	build_section_map
	mov	r0, #0
	cp15_write(r0, CP15_DSB)
	teq	r11, #0
	cp15_write_if(ne, r0, CP15_TLBIALL)
	cp15_read(r0, CP15_SCTLR)
	bic	r0, r0, #SCTLR_TRE | SCTLR_A
	orr	r0, r0, #SCTLR_I | SCTLR_RR
	orr	r0, r0, #SCTLR_C | SCTLR_W | SCTLR_SBO_4_5
	orr	r0, r0, #SCTLR_U
	teq	r11, #0
	beq	2f
	orr	r0, r0, #SCTLR_M
	cp15_read(r1, CP15_TTBCR)
	bic	r1, r1, #TTBCR_EAE		@ short descriptors
	bic	r1, r1, #TTBCR_PD0 | TTBCR_N_MASK	@ TTBR0 for all
	cp15_write(r3, CP15_TTBR0)
	mov	r2, #DACR_CLIENT0		@ assembled as an MVN
	cp15_write(r2, CP15_DACR)
	cp15_write(r1, CP15_TTBCR)
2:	mov	r1, #0
	cp15_write(r1, CP15_ISB)
	cp15_write(r0, CP15_SCTLR)
	cp15_read(r0, CP15_SCTLR)
	cp15_write(r1, CP15_ISB)
	mov	pc, r12
	.size	mmu_v7_on, . - mmu_v7_on
	.arch	armv4

/* mpu_v4_on (ARM940T, ARM946E-S): region 7 over the whole 4 GB, cacheable,
 * bufferable, full access; then protection unit and caches on. */
	.global	mpu_v4_on
	.type	mpu_v4_on, %function
mpu_v4_on:
	mov	r0, #MPU_REGION_4G
	cp15_write(r0, CP15_MPU_REGION7_D)
	cp15_write(r0, CP15_MPU_REGION7_I)
	mov	r0, #MPU_REGION7_BIT
	cp15_write(r0, CP15_MPU_DCACHEABLE)
	cp15_write(r0, CP15_MPU_ICACHEABLE)
	cp15_write(r0, CP15_MPU_DBUFFERABLE)
	mov	r0, #MPU_REGION7_FULL_ACCESS
	cp15_write(r0, CP15_MPU_IACCESS)
	cp15_write(r0, CP15_MPU_DACCESS)
	mov	r0, #0
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_ICIALLU)
	cp15_write(r0, CP15_INV_DCACHE)
	cp15_read(r0, CP15_SCTLR)
	orr	r0, r0, #SCTLR_I
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_CP15BEN
	cp15_write(r0, CP15_SCTLR)
	mov	r0, #0
	cp15_write(r0, CP15_ICIALLU)
	cp15_write(r0, CP15_INV_DCACHE)
	mov	pc, lr
	.size	mpu_v4_on, . - mpu_v4_on

/* mpu_v3_on (ARM740T, one unified cache): region 7 as above. */
	.global	mpu_v3_on
	.type	mpu_v3_on, %function
mpu_v3_on:
	mov	r0, #MPU_REGION_4G
	cp15_write(r0, CP15_MPU_REGION7_D)
	mov	r0, #MPU_REGION7_BIT
	cp15_write(r0, CP15_MPU_DCACHEABLE)
	cp15_write(r0, CP15_MPU_DBUFFERABLE)
	mov	r0, #MPU_REGION7_FULL_ACCESS
	cp15_write(r0, CP15_MPU_DACCESS)
	mov	r0, #0
	cp15_write(r0, CP15_INV_UNIFIED)
	cp15_read(r0, CP15_SCTLR)
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	cp15_write(r0, CP15_SCTLR)
	mov	r0, #0
	cp15_write(r0, CP15_INV_UNIFIED)
	mov	pc, lr
	.size	mpu_v3_on, . - mpu_v3_on

/* build_section_map
 * In:  r4 = kernel execution address, r6 = attribute bits of cacheable
 *      sections (0x1e before ARMv7, 0x0e on ARMv7). __text_start is the
 *      first byte of the code linked with this routine.
 * Out: r3 = boot page directory, (r4 - 16 KB) rounded down to 16 KB, filled
 *      with 4096 identity section descriptors.
 * Clobbers r0-r2, r9, r10, flags. Writes only the directory. */
	.global	build_section_map
	.type	build_section_map, %function
build_section_map:
	page_directory r3, r4
	mov	r9, r3, lsr #RAM_WINDOW_ALIGN_SHIFT
	mov	r9, r9, lsl #RAM_WINDOW_ALIGN_SHIFT	@ window start
	add	r10, r9, #RAM_WINDOW_SIZE	@ window end (may wrap)
	mov	r1, #SECTION_BASE_DESC & 0xff
	orr	r1, r1, #SECTION_BASE_DESC & 0xf00
	mov	r0, r3
	add	r2, r3, #BOOT_PAGE_DIR_SIZE
	/* The whole descriptor word is compared: its low bits keep a section
	 * that starts exactly at the window end out of the window. */
1:	cmp	r1, r9
	cmphs	r10, r1
	bic	r1, r1, #SECTION_ATTR_BITS
	orrhs	r1, r1, r6			@ inside the window
	orrlo	r1, r1, #SECTION_XN
	str	r1, [r0], #4
	add	r1, r1, #SECTION_SIZE
	teq	r0, r2
	bne	1b

	/* The running code stays cacheable and executable wherever it is: the
	 * section of its first byte and the next. The code is shorter than
	 * 1 MB (the image's link checks it), so these two hold every
	 * instruction that runs with the MMU on, wherever a 1 MB boundary
	 * falls. Code starting in the last 1 MB of the address space has no
	 * next section: its entry would fall one word past the directory, so
	 * it is skipped. */
	running_address r1, __text_start
	mov	r1, r1, lsr #SECTION_SHIFT
	add	r2, r3, r1, lsl #2
	orr	r1, r6, r1, lsl #SECTION_SHIFT
	orr	r1, r1, #SECTION_B
	orr	r1, r1, #SECTION_AP_FULL
	str	r1, [r2], #4
	adds	r1, r1, #SECTION_SIZE
	strcc	r1, [r2]
	mov	pc, lr
	.size	build_section_map, . - build_section_map

/* map_code_sections
 * Makes the sections holding [r0, r1) cacheable and executable in the boot
 * page directory that the MMU runs on: for code about to run there, a
 * self-copy that may land beyond the RAM window. Only a CPUID-scheme
 * processor with a VMSA needs it, since only there are the other sections
 * execute-never; earlier processors run code from any section, and a
 * processor without a VMSA has no directory. With the caches deferred the
 * MMU is off and the directory not yet written: the enable at the join
 * maps the code that runs then.
 * In:  r0 = first byte, r1 = end (exclusive, above r0) of the code;
 *      r4 = kernel execution address, bit 0 set = caches deferred.
 * Out: the descriptors written back to memory, the TLB and the branch
 *      predictor invalidated; a section inside the window keeps its value.
 * Keeps r4-r8, r10-r12, sp. Clobbers r0-r3, r9, flags. */
	.arch	armv7-a
	.global	map_code_sections
	.type	map_code_sections, %function
map_code_sections:
	tst	r4, #BOOT_CACHES_DEFERRED
	movne	pc, lr
	cp15_read(r9, CP15_MIDR)
	and	r9, r9, #MIDR_ARCH_MASK
	teq	r9, #MIDR_ARCH_CPUID
	movne	pc, lr
	cp15_read(r9, CP15_ID_MMFR0)
	tst	r9, #ID_MMFR0_VMSA_MASK
	moveq	pc, lr
	page_directory r3, r4
	mov	r0, r0, lsr #SECTION_SHIFT
	sub	r1, r1, #1
	mov	r1, r1, lsr #SECTION_SHIFT	@ the last section, inclusive
1:	mov	r2, r0, lsl #SECTION_SHIFT
	orr	r2, r2, #SECTION_AP_FULL
	orr	r2, r2, #RAM_ATTR_V7
	add	r9, r3, r0, lsl #2
	str	r2, [r9]
	cp15_write(r9, CP15_DCCIMVAC)		@ table walks read memory
	add	r0, r0, #1
	cmp	r0, r1
	bls	1b
	mov	r0, #0
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_TLBIALL)
	cp15_write(r0, CP15_BPIALL)
	cp15_write(r0, CP15_DSB)
	cp15_write(r0, CP15_ISB)
	mov	pc, lr
	.size	map_code_sections, . - map_code_sections
	.arch	armv4

/* mmu_switch_on
 * In:  r0 = control register value without M, C, W; r3 = page directory.
 * Out: MMU, data cache and write buffer on; returns to lr.
 * Clobbers r0, r1. The write, its read-back and the return lie in one
 * 32-byte cache line, so no fetch in between can miss. */
	.global	mmu_switch_on
	.type	mmu_switch_on, %function
mmu_switch_on:
	orr	r0, r0, #SCTLR_M | SCTLR_C | SCTLR_W
	cp15_write(r3, CP15_TTBR0)
	mov	r1, #DACR_ALL_MANAGER		@ assembled as an MVN
	cp15_write(r1, CP15_DACR)
	b	mmu_switch_block
	.balignl 32, 0xe1a00000			@ mov r0, r0
	.global	mmu_switch_block
mmu_switch_block:
	cp15_write(r0, CP15_SCTLR)
	cp15_read(r0, CP15_SCTLR)
	sub	pc, lr, r0, lsr #32		@ waits for the read-back
	.size	mmu_switch_on, . - mmu_switch_on
