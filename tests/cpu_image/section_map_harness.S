/* SPDX-License-Identifier: BSD-2-Clause */
/* Runs build_section_map as an armhf user-mode program run under qemu-arm:
 * it only touches memory. Per request read from stdin (three words: r4, r6,
 * and the word-aligned address to run a copy of the routine at, 0 = where it
 * is linked) it maps the directory's 16 KB and one page after it, calls the
 * routine with canaries in the registers it must keep, and writes to stdout
 * the directory, the returned r3, a kept-registers flag (1 = r4-r8, r11, r12
 * and sp unchanged) and the word just past the directory (0 unless overrun).
 * The program's first code byte, __text_start, lies as far below a copy as
 * below the routine itself. */
	.syntax	unified
	.arm
	.arch	armv7-a
	.text

	.equ	SYS_EXIT, 1
	.equ	SYS_READ, 3
	.equ	SYS_WRITE, 4
	.equ	SYS_MMAP2, 192
	.equ	PROT_RWX, 7
	.equ	MAP_FIXED_PRIVATE_ANON, 0x32
	.equ	PAGE_DIR_SIZE, 0x4000
	.equ	CODE_COPY_SIZE, 0x1000
	.equ	PAGE_SHIFT, 12

	.global	_start
	.global	__text_start
_start:
__text_start:
next_request:
	adr	r1, request
	mov	r2, #12
	bl	read_exactly
	teq	r0, #12
	bne	finish

	ldr	r0, request			@ r4: the directory lies below it
	sub	r0, r0, #PAGE_DIR_SIZE
	mov	r0, r0, lsr #14
	mov	r0, r0, lsl #14
	mov	r1, #PAGE_DIR_SIZE + 0x1000
	bl	map_fixed
	str	r0, directory

	adr	r0, build_section_map_address
	ldr	r1, [r0]
	add	r1, r1, r0			@ the routine where it is linked
	ldr	r0, request + 8
	teq	r0, #0
	beq	1f
	mov	r0, r0, lsr #PAGE_SHIFT
	mov	r0, r0, lsl #PAGE_SHIFT		@ the page holding the copy
	mov	r1, #CODE_COPY_SIZE + 0x1000
	bl	map_fixed			@ run a copy there instead
	adr	r2, build_section_map_address
	ldr	r1, [r2]
	add	r1, r1, r2
	ldr	r2, request + 8
	mov	r0, r2
	ldr	r3, build_section_map_size
2:	ldr	r12, [r1], #4
	str	r12, [r2], #4
	subs	r3, r3, #4
	bhi	2b
	mov	r1, r0
1:	str	r1, routine
	bl	call_routine
	str	r0, kept
	str	r3, result_r3
	ldr	r1, directory
	add	r1, r1, #PAGE_DIR_SIZE
	ldr	r1, [r1]
	str	r1, past_directory

	ldr	r1, directory
	mov	r2, #PAGE_DIR_SIZE
	bl	write_all
	adr	r1, result_r3
	mov	r2, #12
	bl	write_all
	b	next_request

finish:
	mov	r0, #0
	mov	r7, #SYS_EXIT
	svc	0

/* call_routine: r4, r6 from the request; canaries elsewhere. Returns
 * r0 = kept flag, r3 = the routine's r3. */
call_routine:
	push	{r4-r12, lr}
	ldr	r4, request
	ldr	r6, request + 4
	ldr	r5, =0x55aa5505
	ldr	r7, =0x77aa7707
	ldr	r8, =0x88aa8808
	ldr	r11, =0xbbaa0b0b
	ldr	r12, routine
	mov	r10, sp
	str	r10, saved_sp
	ldr	r10, =0xaaaa0a0a
	blx	r12
	mov	r0, #1
	ldr	r1, request
	teq	r4, r1
	ldr	r1, request + 4
	teqeq	r6, r1
	ldreq	r1, =0x55aa5505
	teqeq	r5, r1
	ldreq	r1, =0x77aa7707
	teqeq	r7, r1
	ldreq	r1, =0x88aa8808
	teqeq	r8, r1
	ldreq	r1, =0xbbaa0b0b
	teqeq	r11, r1
	ldreq	r1, routine			@ r12 holds the caller's lr there
	teqeq	r12, r1
	ldreq	r1, saved_sp
	teqeq	sp, r1
	movne	r0, #0
	pop	{r4-r12, pc}

/* map_fixed: r0 = address, r1 = length; anonymous RWX mapping there.
 * Returns r0 = the address; exits with status 2 when the mapping fails. */
map_fixed:
	push	{r4, r5, r7, lr}
	mov	r2, #PROT_RWX
	mov	r3, #MAP_FIXED_PRIVATE_ANON
	mvn	r4, #0
	mov	r5, #0
	mov	r7, #SYS_MMAP2
	mov	r12, r0
	svc	0
	teq	r0, r12
	popeq	{r4, r5, r7, pc}
	mov	r0, #2
	mov	r7, #SYS_EXIT
	svc	0

/* read_exactly: r1 = buffer, r2 = length; returns r0 = bytes read (less
 * only at the end of the input). */
read_exactly:
	push	{r4-r7, lr}
	mov	r4, r1
	mov	r5, r2
	mov	r6, #0
1:	cmp	r6, r5
	bhs	2f
	mov	r0, #0
	add	r1, r4, r6
	sub	r2, r5, r6
	mov	r7, #SYS_READ
	svc	0
	cmp	r0, #0
	ble	2f
	add	r6, r6, r0
	b	1b
2:	mov	r0, r6
	pop	{r4-r7, pc}

/* write_all: r1 = buffer, r2 = length. */
write_all:
	push	{r4-r7, lr}
	mov	r4, r1
	mov	r5, r2
1:	cmp	r5, #0
	beq	2f
	mov	r0, #1
	mov	r1, r4
	mov	r2, r5
	mov	r7, #SYS_WRITE
	svc	0
	cmp	r0, #0
	ble	finish
	add	r4, r4, r0
	sub	r5, r5, r0
	b	1b
2:	pop	{r4-r7, pc}

	.ltorg
build_section_map_address:
	.word	build_section_map - build_section_map_address
build_section_map_size:
	.word	CODE_COPY_SIZE / 16		@ more than the routine's length

	/* Linked with -N: text is writable, so the state sits next to it. */
	.align	2
request:	.space	12
directory:	.word	0
routine:	.word	0
saved_sp:	.word	0
result_r3:	.word	0
kept:		.word	0
past_directory:	.word	0
