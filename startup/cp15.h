// SPDX-License-Identifier: BSD-2-Clause
/* CP15 system registers by name, for the start-up and cache assembly.
 * Each macro expands to the coprocessor operands of one register:
 *   mrc p15, 0, r0, CP15_SCTLR    @ read the system control register
 * Their bits are named in startup/processor_bits.h. */
#pragma once

/* Identification */
#define CP15_MIDR       c0, c0, 0   /* main ID */
#define CP15_CTR        c0, c0, 1   /* cache type */
#define CP15_MPIDR      c0, c0, 5   /* multiprocessor affinity */
#define CP15_ID_PFR1    c0, c1, 1   /* processor feature 1 */
#define CP15_ID_MMFR0   c0, c1, 4   /* memory model feature 0 */
#define CP15_ID_MMFR1   c0, c1, 5   /* memory model feature 1 */

/* System control and translation */
#define CP15_SCTLR      c1, c0, 0
#define CP15_TTBR0      c2, c0, 0
#define CP15_TTBCR      c2, c0, 2
#define CP15_DACR       c3, c0, 0

/* Protection-unit processors (ARM940T/946E-S/740T) */
#define CP15_MPU_DCACHEABLE   c2, c0, 0
#define CP15_MPU_ICACHEABLE   c2, c0, 1
#define CP15_MPU_DBUFFERABLE  c3, c0, 0
#define CP15_MPU_DACCESS      c5, c0, 0
#define CP15_MPU_IACCESS      c5, c0, 1
#define CP15_MPU_REGION7_D    c6, c7, 0
#define CP15_MPU_REGION7_I    c6, c7, 1

/* Cache and TLB maintenance, barriers */
#define CP15_INV_UNIFIED        c7, c0, 0   /* ARM740T: invalidate the whole cache */
#define CP15_ICIALLU            c7, c5, 0   /* invalidate entire instruction cache */
#define CP15_ISB                c7, c5, 4   /* flush prefetch buffer */
#define CP15_BPIALL             c7, c5, 6   /* invalidate branch predictor */
#define CP15_INV_DCACHE         c7, c6, 0   /* invalidate entire data cache */
#define CP15_INV_ID_CACHES      c7, c7, 0   /* invalidate instruction and data caches */
#define CP15_DSB                c7, c10, 4  /* drain write buffer */
#define CP15_CLEAN_INV_DCACHE   c7, c14, 0  /* clean+invalidate entire data cache */
#define CP15_DCCIMVAC           c7, c14, 1  /* clean+invalidate data line by address */
#define CP15_DCCISW_INDEX       c7, c14, 2  /* clean+invalidate data entry by index */
#define CP15_TEST_CLEAN_INV     c7, c14, 3  /* test, clean and invalidate */
#define CP15_CLEAN_INV_UNIFIED  c7, c15, 0  /* clean+invalidate entire unified cache */
#define CP15_TLBIALL            c8, c7, 0   /* invalidate entire TLB */

/* Virtualization extensions (opc1 = 4) */
#define CP15_HYP_OPC            4
#define CP15_VPIDR      c0, c0, 0   /* with opc1 4 */
#define CP15_VMPIDR     c0, c0, 5
#define CP15_HSCTLR     c1, c0, 0
#define CP15_HCR        c1, c1, 0
#define CP15_HDCR       c1, c1, 1
#define CP15_HCPTR      c1, c1, 2
#define CP15_HSTR       c1, c1, 3
#define CP15_HVBAR      c12, c0, 0
#define CP15_ICC_HSRE   c12, c9, 5
#define CP15_ICH_HCR    c12, c11, 0

/* Read and write helpers: cp15_read r0, CP15_SCTLR */
#define cp15_read(reg, op)   mrc p15, 0, reg, op
#define cp15_write(reg, op)  mcr p15, 0, reg, op
#define hyp_read(reg, op)    mrc p15, CP15_HYP_OPC, reg, op
#define hyp_write(reg, op)   mcr p15, CP15_HYP_OPC, reg, op

/* Conditional forms: cp15_write_if(eq, r0, CP15_ICIALLU) */
#define cp15_write_if(cond, reg, op)  mcr##cond p15, 0, reg, op
