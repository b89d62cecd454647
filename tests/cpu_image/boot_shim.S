/* Boot shim for loading the boot image by QEMU's generic loader: sets the
 * registers a boot loader would (r1 machine type, r2 device tree) and the
 * given control-register bits (e.g. A, alignment checks), then jumps to the
 * image. The host fills the four words after the code. */
	.syntax	unified
	.arm
	.arch	armv4
	.section .text.boot_shim, "ax"

	.global	boot_shim
boot_shim:
	adr	r12, shim_parameters
	mrc	p15, 0, r3, c1, c0, 0
	ldr	r0, [r12, #12]
	orr	r3, r3, r0
	mcr	p15, 0, r3, c1, c0, 0
	ldr	r1, [r12]
	ldr	r2, [r12, #4]
	mov	r0, #0
	ldr	pc, [r12, #8]
	.align	4
shim_parameters:
	.word	0			@ r1: machine type
	.word	0			@ r2: device tree
	.word	0			@ image entry
	.word	0			@ control-register bits to set
