/* SPDX-License-Identifier: BSD-2-Clause */
/* The kernel payload: one XZ stream, directly after the read-only data and
 * on no particular alignment, then the decompressed size as an unaligned
 * little-endian word. Both files are made by make_payload.py. */
	.section .payload, "a"
	.global	kernel_payload_start
kernel_payload_start:
	.incbin	"payload.xz"
	.global	payload_size_word
payload_size_word:
	.include "payload_size.inc"
	.global	kernel_payload_end
kernel_payload_end:
