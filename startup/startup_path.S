/* SPDX-License-Identifier: BSD-2-Clause */
/* The start-up path: classic entry, overwrite test and self-copy, and the
 * join where the classic and the UEFI roads meet to decompress the kernel.
 *
 * Register roles (both roads):
 *   r4  kernel execution address; bit 0 set = caches deferred
 *   r7  machine type passed to the kernel
 *   r8  device tree address passed to the kernel
 *   r6  end of the initialised data; during the copy the source end, after
 *       it the relocation offset
 *   r9  the kernel's size during the overwrite test
 *   r10 bound of the overwrite test, then the copy's destination
 *   sp  start-up stack top, set before each compiled call
 *   SPSR of the current mode: the entry mode record (mode 0x1a = entered in HYP)
 * Until the classic entry has switched to SVC, the entry status stays in r3
 * and the tree in r2: r8-r12 are banked in FIQ mode, r0-r7 in no mode.
 */
#include "startup/boot_constants.h"
#include "startup/asm_macros.h"
#include "startup/processor_bits.h"

	.syntax	unified
	.arm
	.arch	armv7-a
	.arch_extension virt
	.section .text.startup_path, "ax"

	/* Word offsets in the two tables at the end of this file. */
	.equ	BSS_START_WORD, 4
	.equ	BSS_END_WORD, 8
	.equ	STACK_TOP_WORD, 0
	.equ	DATA_END_WORD, 4
	.equ	HEADROOM_WORD, 8
	.equ	SIZE_WORD, 12

/* boot_entry
 * In:  r1 = machine type, r2 = device tree address; MMU off, any mode.
 *      r0 and every other register are ignored.
 * Out: never returns; reaches the kernel through startup_join.
 * Before the mode switch only unbanked registers hold what must survive it:
 * r3 = status register at entry, r7 = r1, r2 = the tree. */
	.global	boot_entry
	.type	boot_entry, %function
boot_entry:
	mrs	r3, cpsr
	bl	hyp_mode_prepare		@ keeps r0-r3: the boot loader's values
	mov	r7, r1
	tst	r3, #PSR_MODE_LOW_BITS		@ both 0: user mode
	bne	enter_svc_masked
	mov	r0, #BOOT_SEMIHOST_ENTER_SVC
	svc	0x123456			@ ask the semihosting host for SVC
	/* fall through */

/* enter_svc_masked
 * SVC mode with IRQ and FIQ masked, other status bits kept; from HYP by an
 * exception return that masks asynchronous aborts too. Then r3 becomes the
 * entry mode record in SPSR_svc and r8 the tree.
 * In:  r2 = device tree address, r3 = status register at entry.
 * Out: r8 = r2. Clobbers r0, r1, flags. */
	.type	enter_svc_masked, %function
enter_svc_masked:
	mrs	r0, cpsr
	and	r1, r0, #PSR_MODE_MASK
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #PSR_SVC_MASKED
	teq	r1, #PSR_MODE_HYP
	bne	1f
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0			@ SPSR_hyp: banked access from HYP faults
	adr	r1, 2f
	msr	elr_hyp, r1
	eret
1:	msr	cpsr_c, r0
2:	msr	spsr_cxsf, r3
	mov	r8, r2

	/* The RAM-start check calls libfdt, which reads through the offset
	 * table: make the table valid for the running address first. */
	adr	r0, startup_offsets
	ldr	sp, [r0, #STACK_TOP_WORD]
	add	sp, sp, r0
	bl	correct_offset_table
	mov	r0, pc
	and	r0, r0, #BOOT_RAM_GUESS_MASK
	mov	r1, r8
	bl	choose_ram_start
	add	r4, r0, #BOOT_TEXT_OFFSET

	/* Turn the caches on now, unless the page directory below r4 could
	 * land on this image, its bss, stack or heap. */
	.global	early_enable_test
early_enable_test:
	adr	r0, early_enable_test
	ldr	r1, startup_offsets + HEADROOM_WORD
	add	r1, r0, r1
	cmp	r4, r0
	bls	1f
	cmp	r4, r1
	orrlo	r4, r4, #BOOT_CACHES_DEFERRED	@ deferred to startup_join
	blo	startup_reentry
1:	bl	enable_caches
	.size	boot_entry, . - boot_entry
	/* fall through */

/* startup_reentry
 * Runs once, and once more in the copy after a self-copy.
 * In:  r4, r7, r8 as above; caches on, or r4 bit 0 set.
 * Out: continues at startup_join, in this image or in its copy. */
	.global	startup_reentry
	.type	startup_reentry, %function
startup_reentry:
	adr	r0, startup_offsets
	ldr	sp, [r0, #STACK_TOP_WORD]
	add	sp, sp, r0
	ldr	r6, [r0, #DATA_END_WORD]
	add	r6, r6, r0
	add	r1, r0, #SIZE_WORD
	ldr	r2, [r1]
	add	r1, r1, r2			@ the payload size word (unaligned)
	load_unaligned_word r9, r1, r2

	/* Overwrite test: no copy when the kernel starts beyond the heap and a
	 * page directory, or ends before startup_join. */
	add	r10, sp, #BOOT_HEAP_SIZE + BOOT_PAGE_DIR_SIZE
	cmp	r4, r10
	bhs	startup_join
	add	r10, r4, r9
	adr	r0, startup_join
	cmp	r10, r0
	bls	startup_join

	/* Self-copy beyond the kernel's end. */
	bic	r10, r4, #BOOT_CACHES_DEFERRED
	add	r10, r10, r9
	ldr	r0, self_copy_margin
	add	r10, r10, r0
	bic	r10, r10, #0xff			@ destination, 256-byte aligned
	adr	r5, startup_reentry
	bic	r5, r5, #31			@ source, 32-byte aligned
	/* The copy's code must run wherever it lands, also beyond the RAM
	 * window: map it while all of this image is still intact. */
	mov	r0, r10
	running_address r1, image_extension_table	@ the end of the code
	sub	r1, r1, r5
	add	r1, r1, r10
	bl	map_code_sections

	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	teq	r0, #PSR_MODE_HYP
	bne	1f
	/* The hyp-call handler must be found in the copy from now on. */
	running_address r0, hyp_call_vector_table
	sub	r0, r0, r5
	add	r0, r0, r10
	bl	hvc_load_hvbar
1:
	sub	r0, r6, r5
	add	r0, r0, #31
	bic	r0, r0, #31			@ length, whole 32-byte blocks
	add	r6, r5, r0			@ source end
	add	r10, r10, r0			@ destination end
	/* Top down: the destination lies above the source. */
2:	ldmdb	r6!, {r0-r3, r9, r11, r12, lr}
	stmdb	r10!, {r0-r3, r9, r11, r12, lr}
	cmp	r6, r5
	bhi	2b

	sub	r6, r10, r5			@ relocation offset
	mov	r0, r10
	add	r1, sp, r6			@ the copy up to its stack top
	bl	clean_caches
	adr	r0, startup_reentry
	add	pc, r0, r6			@ continue in the copy
	.size	startup_reentry, . - startup_reentry

/* startup_join
 * Where both roads meet. In: r4, r7, r8, sp as above.
 * Corrects the offset table and clears bss, turns deferred caches on,
 * decompresses the kernel to r4, cleans it out of the caches, turns them off
 * and enters the kernel. Never returns. */
	.global	startup_join
	.type	startup_join, %function
startup_join:
	bl	correct_offset_table
	adr	r0, startup_addresses
	ldr	r1, [r0]
	sub	r0, r0, r1			@ load delta
	ldr	r2, startup_addresses + BSS_START_WORD
	ldr	r3, startup_addresses + BSS_END_WORD
	add	r2, r2, r0
	add	r3, r3, r0
	mov	r0, #0
1:	cmp	r2, r3
	strlo	r0, [r2], #4
	blo	1b

	tst	r4, #BOOT_CACHES_DEFERRED
	beq	2f
	bic	r4, r4, #BOOT_CACHES_DEFERRED
	bl	enable_caches
2:
	mov	r0, r4
	mov	r1, sp
	add	r2, sp, #BOOT_HEAP_SIZE
	mov	r3, r7
	bl	unpack_kernel_payload

	adr	r1, startup_offsets + SIZE_WORD
	ldr	r2, [r1]
	add	r1, r1, r2
	load_unaligned_word r2, r1, r3
	mov	r0, r4
	add	r1, r4, r2
	bl	clean_caches
	bl	disable_caches

	mrs	r0, spsr
	and	r0, r0, #PSR_MODE_MASK
	teq	r0, #PSR_MODE_HYP
	bne	jump_to_kernel
	/* Entered in HYP: the kernel is entered in HYP through the hand-over
	 * vectors (from HYP itself, the HVC below goes straight there). */
	running_address r0, handover_hyp_vectors
	bl	hvc_load_hvbar
	hvc	#0
	.size	startup_join, . - startup_join

	.align	2
/* Absolute link addresses: the table's own first, so that its running
 * address minus that word is the load delta. */
	.global	startup_addresses
	.type	startup_addresses, %object
startup_addresses:
	.word	startup_addresses
	.word	__bss_start
	.word	__bss_end
	.word	__got_start
	.word	__got_end
	.size	startup_addresses, . - startup_addresses

/* Offsets that give running addresses when added to a running reference. */
	.type	startup_offsets, %object
startup_offsets:
	.word	__stack_top - startup_offsets
	.word	__data_file_end - startup_offsets
	.word	(__bss_end - startup_reentry) + BOOT_PAGE_DIR_SIZE + BOOT_EARLY_EXTRA
	.word	payload_size_word - .
	.size	startup_offsets, . - startup_offsets

	.type	self_copy_margin, %object
self_copy_margin:
	.word	boot_self_copy_margin		@ from the linker script
	.size	self_copy_margin, . - self_copy_margin

