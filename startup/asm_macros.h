// SPDX-License-Identifier: BSD-2-Clause
/* Assembler helpers shared by the start-up code. Everything here assembles
 * to instructions that ARMv4 already has, so it may run before the processor
 * is known. */
#pragma once

#include "startup/processor_bits.h"

/* reg = running address of sym, from a PC-relative offset word (works across
 * sections and files, where ADR cannot reach). Three instructions and a word. */
.macro running_address reg, sym
	ldr	\reg, .Lra_offset\@
.Lra_base\@:
	add	\reg, pc, \reg
	b	.Lra_done\@
.Lra_offset\@:
	.word	\sym - (.Lra_base\@ + 8)
.Lra_done\@:
.endm

/* Load a 32-bit little-endian word from a possibly unaligned address, byte by
 * byte (the MMU may be off, where unaligned word loads fault). */
.macro load_unaligned_word dst, addr, tmp
	ldrb	\dst, [\addr]
	ldrb	\tmp, [\addr, #1]
	orr	\dst, \dst, \tmp, lsl #8
	ldrb	\tmp, [\addr, #2]
	orr	\dst, \dst, \tmp, lsl #16
	ldrb	\tmp, [\addr, #3]
	orr	\dst, \dst, \tmp, lsl #24
.endm

/* Return through lr without BX, which ARMv4 lacks. */
.macro return_lr
	mov	pc, lr
.endm

/* Opens a HYP vector table: room for it to move down to the HVBAR_ALIGN
 * boundary below its running address when the image runs off one (see
 * hyp_mode_prepare), then the boundary where the table starts as linked. */
.macro hyp_vector_table_room
	.space	HVBAR_ALIGN - 4
	.balign	HVBAR_ALIGN
.endm
