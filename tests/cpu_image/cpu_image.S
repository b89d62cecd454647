/* SPDX-License-Identifier: BSD-2-Clause */
/* A small test image for older processors: links only the start-up cache
 * code and drives it the way the start-up path does, reporting through ARM
 * semihosting, so the cache rows run on processors that cannot run the
 * compiled part of the boot image. After the enable it maps a self-copy's
 * code beyond the RAM window as the start-up path does (map_code_sections):
 * once with the caches-deferred flag set, where nothing may change, once
 * without, over two sections across a 1 MB boundary. ARMv4 instructions
 * only.
 *
 * Entered at its first byte in SVC mode with the MMU off, anywhere (position
 * independent). Reports "CPUTEST key=value" lines, writes the boot page
 * directory to the host file "pagedir.bin" after the enable, and exits with
 * status 0 (the host judges the values). An exception taken with the vectors
 * installed reports "CPUTEST exception=N" and exits with status 1.
 *
 * Parameter words after the first branch (patched by the host):
 *   +4  kernel address offset: r4 = running image start + this
 *   +8  1 = install exception vectors at address 0 (RAM there)
 *   +12 control-register bits to set first (a reset value the machine
 *       model leaves out)
 *   +16 control-register bits to clear before the cleans (reported after
 *       them as sctlr_cleaned) */
	.syntax	unified
	.arm
	.arch	armv4
	.section .text.cpu_image_entry, "ax"

	.equ	SEMIHOST_OPEN, 0x01
	.equ	SEMIHOST_CLOSE, 0x02
	.equ	SEMIHOST_WRITE0, 0x04
	.equ	SEMIHOST_WRITE, 0x05
	.equ	SEMIHOST_EXIT, 0x18
	.equ	SEMIHOST_MODE_WB, 5
	.equ	ADP_EXIT_OK, 0x20026
	.equ	ADP_EXIT_ERROR, 0x20023
	.equ	CANARY_R5, 0x55aa5505
	.equ	CANARY_R6, 0x66aa6606
	.equ	CANARY_R7, 0x77aa7707
	.equ	CANARY_R8, 0x88aa8808
	.equ	PAGE_DIR_SIZE, 0x4000
	.equ	RAM_WINDOW_ALIGN_SHIFT, 18
	.equ	RAM_WINDOW_SIZE, 0x10000000
	/* Code ranges from the window's end given to map_code_sections. */
	.equ	COPY_CODE_OFFSET, 0xf0000	@ 64 KB each side of a 1 MB boundary
	.equ	COPY_CODE_SIZE, 0x20000
	.equ	DEFERRED_CODE_OFFSET, 0x200000

	.global	cpu_image_start
cpu_image_start:
	b	cpu_test_main
kernel_offset:
	.word	0x100000
install_vectors:
	.word	0
sctlr_set_bits:
	.word	0
sctlr_clear_bits:
	.word	0

/* cpu_test_main: the whole test; never returns. Keeps its state in
 * r4 (kernel address) and the stack. */
cpu_test_main:
	adrl	r0, stack_top_offset
	ldr	sp, [r0]
	add	sp, sp, r0
	ldr	r0, install_vectors
	teq	r0, #0
	blne	copy_vectors
	mrc	p15, 0, r0, c1, c0, 0
	ldr	r1, sctlr_set_bits
	orr	r0, r0, r1
	mcr	p15, 0, r0, c1, c0, 0

	mrc	p15, 0, r0, c0, c0, 0
	adrl	r1, key_midr
	bl	report_hex
	mrc	p15, 0, r0, c0, c0, 1
	adrl	r1, key_ctr
	bl	report_hex
	mrc	p15, 0, r0, c1, c0, 0
	adrl	r1, key_sctlr_before
	bl	report_hex

	adr	r4, cpu_image_start
	ldr	r0, kernel_offset
	add	r4, r4, r0
	mov	r0, r4
	adrl	r1, key_kernel
	bl	report_hex

	/* Enable: r4, r5, r7, r8 and sp must survive (r6 is the routine's). */
	bl	load_canaries
	str	sp, saved_sp
	bl	enable_caches
	bl	canaries_kept
	adrl	r1, key_enable_kept
	bl	report_hex
	mrc	p15, 0, r0, c1, c0, 0
	adrl	r1, key_sctlr_on
	bl	report_hex

	/* Memory through the new map: write, read back. */
	adr	r0, scratch_offset
	ldr	r1, [r0]
	add	r1, r1, r0
	ldr	r2, pattern
	str	r2, [r1]
	ldr	r3, [r1]
	teq	r2, r3
	moveq	r0, #1
	movne	r0, #0
	adrl	r1, key_memory_ok
	bl	report_hex

	/* A self-copy's code beyond the window: r4-r8 and sp must survive. */
	bl	window_end
	add	r0, r0, #DEFERRED_CODE_OFFSET
	add	r1, r0, #4
	orr	r4, r4, #1
	bl	load_canaries
	str	sp, saved_sp
	bl	map_code_sections
	bl	canaries_kept
	bic	r4, r4, #1
	str	r0, map_result
	bl	window_end
	add	r0, r0, #COPY_CODE_OFFSET
	add	r1, r0, #COPY_CODE_SIZE
	bl	load_canaries
	str	sp, saved_sp
	bl	map_code_sections
	bl	canaries_kept
	ldr	r1, map_result
	and	r0, r0, r1
	adrl	r1, key_map_kept
	bl	report_hex

	bl	dump_page_directory

	/* Clean the image, with the caches on (flag clear) and deferred. */
	mrc	p15, 0, r0, c1, c0, 0
	ldr	r1, sctlr_clear_bits
	bic	r0, r0, r1
	mcr	p15, 0, r0, c1, c0, 0
	adr	r0, cpu_image_start
	adr	r1, cpu_image_end_offset
	ldr	r2, [r1]
	add	r1, r1, r2
	bl	load_canaries
	str	sp, saved_sp
	bl	clean_caches
	bl	canaries_kept
	str	r0, clean_result
	orr	r4, r4, #1
	adr	r0, cpu_image_start
	add	r1, r0, #64
	bl	load_canaries
	str	sp, saved_sp
	bl	clean_caches
	bl	canaries_kept
	bic	r4, r4, #1
	ldr	r1, clean_result
	and	r0, r0, r1
	adrl	r1, key_clean_kept
	bl	report_hex
	mrc	p15, 0, r0, c1, c0, 0
	adrl	r1, key_sctlr_cleaned
	bl	report_hex

	bl	load_canaries
	str	sp, saved_sp
	bl	disable_caches
	bl	canaries_kept
	adrl	r1, key_disable_kept
	bl	report_hex
	mrc	p15, 0, r0, c1, c0, 0
	adrl	r1, key_sctlr_off
	bl	report_hex

	adrl	r1, key_done
	mov	r0, #1
	bl	report_hex
	ldr	r1, exit_ok
	b	semihost_exit

/* load_canaries: r5-r8 = known values (r6 too: disable and clean keep it). */
load_canaries:
	ldr	r5, canary_r5
	ldr	r6, canary_r6
	ldr	r7, canary_r7
	ldr	r8, canary_r8
	mov	pc, lr

/* canaries_kept: r0 = 1 when r5, r7, r8 hold their canaries and sp its
 * saved value; bit 1 set as well when r6 kept its canary. Clobbers r1. */
canaries_kept:
	mov	r0, #0
	ldr	r1, canary_r5
	teq	r5, r1
	ldreq	r1, canary_r7
	teqeq	r7, r1
	ldreq	r1, canary_r8
	teqeq	r8, r1
	ldreq	r1, saved_sp
	teqeq	sp, r1
	moveq	r0, #1
	ldr	r1, canary_r6
	teq	r6, r1
	orreq	r0, r0, #2
	mov	pc, lr

/* window_end: r0 = end of the RAM window of the directory below r4. */
window_end:
	sub	r0, r4, #PAGE_DIR_SIZE
	mov	r0, r0, lsr #RAM_WINDOW_ALIGN_SHIFT
	mov	r0, r0, lsl #RAM_WINDOW_ALIGN_SHIFT
	add	r0, r0, #RAM_WINDOW_SIZE
	mov	pc, lr

/* dump_page_directory: the 16 KB below r4 (rounded down) to "pagedir.bin". */
dump_page_directory:
	mov	r11, lr
	adr	r1, semihost_block
	adrl	r0, file_name
	str	r0, [r1]
	mov	r0, #SEMIHOST_MODE_WB
	str	r0, [r1, #4]
	mov	r0, #file_name_end - file_name - 1
	str	r0, [r1, #8]
	mov	r0, #SEMIHOST_OPEN
	bl	semihost
	mov	r9, r0				@ handle
	adr	r1, semihost_block
	str	r9, [r1]
	sub	r0, r4, #PAGE_DIR_SIZE
	mov	r0, r0, lsr #14
	mov	r0, r0, lsl #14
	str	r0, [r1, #4]
	mov	r0, #PAGE_DIR_SIZE
	str	r0, [r1, #8]
	mov	r0, #SEMIHOST_WRITE
	bl	semihost
	adr	r1, semihost_block
	str	r9, [r1]
	mov	r0, #SEMIHOST_CLOSE
	bl	semihost
	mov	pc, r11

/* report_hex: prints "CPUTEST <key>=0x<r0>\n". r1 = key (NUL-terminated).
 * Clobbers r0-r3, r12. */
report_hex:
	stmdb	sp!, {r4, lr}
	adr	r2, line_buffer
	adrl	r3, line_prefix
1:	ldrb	r12, [r3], #1			@ "CPUTEST "
	teq	r12, #0
	strbne	r12, [r2], #1
	bne	1b
2:	ldrb	r12, [r1], #1			@ key
	teq	r12, #0
	strbne	r12, [r2], #1
	bne	2b
	mov	r12, #'='
	strb	r12, [r2], #1
	mov	r12, #'0'
	strb	r12, [r2], #1
	mov	r12, #'x'
	strb	r12, [r2], #1
	mov	r3, #28
3:	mov	r12, r0, lsr r3
	and	r12, r12, #0xf
	cmp	r12, #10
	addlo	r12, r12, #'0'
	addhs	r12, r12, #'a' - 10
	strb	r12, [r2], #1
	subs	r3, r3, #4
	bpl	3b
	mov	r12, #'\n'
	strb	r12, [r2], #1
	mov	r12, #0
	strb	r12, [r2]
	adr	r1, line_buffer
	mov	r0, #SEMIHOST_WRITE0
	bl	semihost
	ldmia	sp!, {r4, pc}

/* semihost: r0 = operation, r1 = parameter; returns r0. The SVC would
 * overwrite lr in SVC mode on a real host, so lr is kept on the stack. */
semihost:
	stmdb	sp!, {lr}
	svc	0x123456
	ldmia	sp!, {pc}

/* semihost_exit: r1 = reason; does not return. */
semihost_exit:
	mov	r0, #SEMIHOST_EXIT
	svc	0x123456
	b	.

/* copy_vectors: eight "ldr pc, [pc, #24]" at 0, then the handler addresses. */
copy_vectors:
	mov	r0, #0
	ldr	r1, vector_insn
	adr	r2, exception_handlers
	mov	r3, #8
1:	str	r1, [r0], #4
	subs	r3, r3, #1
	bne	1b
	mov	r3, #8
2:	str	r2, [r0], #4
	add	r2, r2, #8
	subs	r3, r3, #1
	bne	2b
	mov	pc, lr

/* One handler per vector, two instructions each: r0 = vector number. */
exception_handlers:
	.irp	n, 0, 1, 2, 3, 4, 5, 6, 7
	mov	r0, #\n
	b	exception_taken
	.endr
exception_taken:
	adr	r1, stack_top_offset
	ldr	sp, [r1]
	add	sp, sp, r1
	mov	r4, lr
	adrl	r1, key_exception
	bl	report_hex
	mov	r0, r4
	adrl	r1, key_exception_lr
	bl	report_hex
	ldr	r1, exit_error
	b	semihost_exit

	.align	2
vector_insn:	.word	0xe59ff018		@ ldr pc, [pc, #24]
canary_r5:	.word	CANARY_R5
canary_r6:	.word	CANARY_R6
canary_r7:	.word	CANARY_R7
canary_r8:	.word	CANARY_R8
pattern:	.word	0x5a17c3e1
exit_ok:	.word	ADP_EXIT_OK
exit_error:	.word	ADP_EXIT_ERROR
stack_top_offset:	.word	cpu_image_stack_top - stack_top_offset
scratch_offset:	.word	cpu_image_scratch - scratch_offset
cpu_image_end_offset:	.word	cpu_image_end - cpu_image_end_offset

line_prefix:	.asciz	"CPUTEST "
key_midr:	.asciz	"midr"
key_ctr:	.asciz	"ctr"
key_sctlr_before:	.asciz	"sctlr_before"
key_kernel:	.asciz	"kernel"
key_enable_kept:	.asciz	"enable_kept"
key_sctlr_on:	.asciz	"sctlr_on"
key_memory_ok:	.asciz	"memory_ok"
key_map_kept:	.asciz	"map_kept"
key_clean_kept:	.asciz	"clean_kept"
key_disable_kept:	.asciz	"disable_kept"
key_sctlr_cleaned:	.asciz	"sctlr_cleaned"
key_sctlr_off:	.asciz	"sctlr_off"
key_done:	.asciz	"done"
key_exception:	.asciz	"exception"
key_exception_lr:	.asciz	"exception_lr"
file_name:	.asciz	"pagedir.bin"
file_name_end:
	.align	2
saved_sp:	.word	0
clean_result:	.word	0
map_result:	.word	0
semihost_block:	.space	12
line_buffer:	.space	80
	.align	2
