/* SPDX-License-Identifier: BSD-2-Clause */
// The ARM run-time ABI's 64-bit division entry points (prefixed in the armhf
// test programs, see runtime/libc_name.h).
#if defined(BOOT_IMAGE) || defined(__arm__)
#include "runtime/libc_name.h"

        .syntax unified
        .arm

// Calls HELPER(numerator, denominator, result) with a 16-byte result record
// (quotient, then remainder, each low word first) on the stack and returns
// the record in r0-r3.
// In:  r0:r1 = numerator, r2:r3 = denominator (low word first).
// Out: r0:r1 = quotient, r2:r3 = remainder.
// Keeps r4-r11 and sp; clobbers r12, lr and the flags. A zero denominator
// ends in report_division_by_zero and does not return.
        .macro  long_divmod name, helper
        .section .text.\name, "ax", %progbits
        .global \name
        .hidden \name
        .type   \name, %function
        .align  2
\name:
        push    {r11, lr}
        sub     sp, sp, #24             // [sp]: fifth argument, [sp+8]: record; sp stays 8-aligned
        add     r12, sp, #8
        str     r12, [sp]
        bl      \helper
        add     r12, sp, #8
        ldm     r12, {r0-r3}
        add     sp, sp, #24
        pop     {r11, pc}
        .size   \name, . - \name
        .endm

// __aeabi_uldivmod: unsigned 64-bit quotient and remainder.
        long_divmod BOOT_LIBC_NAME(__aeabi_uldivmod), uldivmod_to_memory

// __aeabi_ldivmod: signed 64-bit quotient (toward zero) and remainder (sign
// of the numerator).
        long_divmod BOOT_LIBC_NAME(__aeabi_ldivmod), ldivmod_to_memory

        .section .note.GNU-stack, "", %progbits  // no executable stack wanted

#endif
