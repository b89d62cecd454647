/* Cache and MMU control entry points. Until the processor cache table is in
 * place these leave the caches as the boot loader left them, which their
 * contract allows for a processor the table does not know. */
#include "startup/asm_macros.h"

	.syntax	unified
	.arm
	.section .text.startup_cache_entry, "ax"

/* enable_caches: in r4 = kernel execution address. Keeps r4, r5, r7, r8, sp. */
	.global	enable_caches
	.type	enable_caches, %function
enable_caches:
	mov	pc, lr
	.size	enable_caches, . - enable_caches

/* disable_caches: MMU and data cache off. Keeps r4-r8, sp. */
	.global	disable_caches
	.type	disable_caches, %function
disable_caches:
	mov	pc, lr
	.size	disable_caches, . - disable_caches

/* clean_caches: in r0 = start, r1 = end (exclusive), r4 bit 0 = caches
 * deferred. Keeps r4-r8, sp. */
	.global	clean_caches
	.type	clean_caches, %function
clean_caches:
	mov	pc, lr
	.size	clean_caches, . - clean_caches

	.section .text.startup_cache_dispatch, "ax"
	.global	cache_op_dispatch
	.type	cache_op_dispatch, %function
cache_op_dispatch:
	mov	pc, lr
	.size	cache_op_dispatch, . - cache_op_dispatch
