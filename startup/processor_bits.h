// SPDX-License-Identifier: BSD-2-Clause
/* Fields of the processor's status and system registers that the start-up
 * assembly and the UEFI boot stub read and write. Plain #defines for the
 * assembler; C++ gets typed constants made from them at the end. */
#pragma once

/* Program status registers (CPSR, SPSR) */
#define PSR_MODE_MASK       0x1f
#define PSR_MODE_SVC        0x13
#define PSR_MODE_HYP        0x1a
#define PSR_MODE_LOW_BITS   0x03        /* both clear in user mode only */
#define PSR_F_BIT           (1 << 6)    /* FIQ mask */
#define PSR_I_BIT           (1 << 7)    /* IRQ mask */
#define PSR_A_BIT           (1 << 8)    /* asynchronous abort mask */
#define PSR_SVC_MASKED      (PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)

/* System control register (SCTLR) */
#define SCTLR_M             (1 << 0)    /* MMU or protection unit */
#define SCTLR_A             (1 << 1)    /* alignment check */
#define SCTLR_C             (1 << 2)    /* data or unified cache */
#define SCTLR_W             (1 << 3)    /* write buffer */
#define SCTLR_SBO_4_5       (3 << 4)    /* bits 4, 5: set-to-one before ARMv6 */
#define SCTLR_CP15BEN       (1 << 5)    /* ARMv7: CP15 barrier operations enabled */
#define SCTLR_ITD           (1 << 7)    /* IT instruction disable */
#define SCTLR_SED           (1 << 8)    /* SETEND disable */
#define SCTLR_I             (1 << 12)   /* instruction cache */
#define SCTLR_RR            (1 << 14)   /* round-robin replacement */
#define SCTLR_WXN           (1 << 19)   /* writable means execute-never */
#define SCTLR_UWXN          (1 << 20)   /* unprivileged writable means execute-never */
#define SCTLR_U             (1 << 22)   /* unaligned access */
#define SCTLR_TRE           (1 << 28)   /* TEX remap */

/* HYP system control register (HSCTLR) */
#define HSCTLR_M            (1 << 0)    /* HYP MMU */
#define HSCTLR_C            (1 << 2)    /* HYP data cache */
#define HSCTLR_TE           (1 << 30)   /* take HYP exceptions in Thumb state */

/* HYP vector base (HVBAR): bits 4:0 are reserved, so a HYP vector table
 * must start on a multiple of this */
#define HVBAR_ALIGN         32

/* HYP debug configuration (HDCR) */
#define HDCR_HPMN_MASK      0x1f        /* counters left to the lower levels */

/* Translation table base control (TTBCR) and domain access control (DACR) */
#define TTBCR_EAE           0x80000000  /* long descriptors */
#define TTBCR_PD0           (1 << 4)    /* no walks through TTBR0 */
#define TTBCR_N_MASK        0x7         /* TTBR0 covers the top 2^(32-N) bytes */
#define DACR_ALL_MANAGER    0xffffffff  /* no permission checks */
#define DACR_CLIENT0        0xfffffffd  /* domain 0 client, 1-15 manager */

/* Identification registers */
#define MIDR_ARCH_MASK      0xf0000     /* architecture field of the main ID */
#define MIDR_ARCH_CPUID     0xf0000     /* ARMv7 and later: the CPUID scheme */
#define ID_MMFR0_VMSA_MASK  0xf         /* VMSA support; 0: none */
#define ID_MMFR1_L1_WHOLE_MASK 0xf0000  /* whole-cache maintenance of a Harvard L1 */
#define ID_PFR1_GIC_MASK    0xf0000000  /* GIC CPU interface system registers */

/* Cache type register (CTR): ARMv7 and the pre-ARMv6 format */
#define CTR_DMINLINE_SHIFT  16          /* log2 words in the smallest data line */
#define CTR_DMINLINE_MASK   0xf
#define CTR_V4_DSIZE_SHIFT  18          /* data cache size: 512 << field bytes */
#define CTR_V4_DSIZE_MASK   0x7
#define CTR_V4_DM_BIT       (1 << 14)   /* data cache size times one and a half */
#define CTR_V4_DLEN_SHIFT   12          /* data line: 8 << field bytes */
#define CTR_V4_DLEN_MASK    0x3

/* GIC system register enable for HYP (ICC_HSRE) */
#define ICC_HSRE_SRE        (1 << 0)    /* system-register access */
#define ICC_HSRE_ENABLE     (1 << 3)    /* lower levels may enable it too */

#ifndef __ASSEMBLER__
#include <stdint.h>

constexpr uint32_t psr_mode_mask = PSR_MODE_MASK;
constexpr uint32_t psr_mode_hyp = PSR_MODE_HYP;
constexpr uint32_t sctlr_mmu_enable = SCTLR_M;  /* HSCTLR_M too */
constexpr uint32_t id_mmfr0_vmsa_mask = ID_MMFR0_VMSA_MASK;
#endif
