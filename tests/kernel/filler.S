/* SPDX-License-Identifier: BSD-2-Clause */
/* Several MB of deterministic filler so that relocation and decompression
 * work at a realistic kernel size (made by make_filler.py). */
	.section .filler, "a"
	.incbin	"filler.bin"
