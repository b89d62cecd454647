# SPDX-License-Identifier: BSD-2-Clause
"""The processor cache table and the cache code as built (no QEMU): the rows
in their order with the routine each entry reaches, the row that wins for
the main IDs of real processors, the placement the self-copy and the UEFI
entry rely on, and that what older processors run uses only instructions
ARMv4 has."""
import re
import unittest

import cache_support as cs
import qemu_harness as q

R = "return"
TABLE = (
    (0x41000000, 0xff00f000, R, R, R),
    (0x41007000, 0xfff8fe00, R, R, R),
    (0x41807200, 0xffffff00, "mmu_v4_on", "mmu_v4_off", R),
    (0x41007400, 0xff00ff00, "mpu_v3_on", "mpu_v3_off", "v3_clean"),
    (0x41009400, 0xff00ff00, "mpu_v4_on", "mpu_v4_off", "mpu_v4_clean"),
    (0x41069260, 0xff0ffff0, "mmu_v4_on", "mmu_v4_off", "mmu_v5tej_clean"),
    (0x00007000, 0x0000f000, R, R, R),
    (0x4401a100, 0xffffffe0, "mmu_v4_on", "mmu_v4_off", "mmu_v4_clean"),
    (0x6901b110, 0xfffffff0, "mmu_v4_on", "mmu_v4_off", "mmu_v4_clean"),
    (0x56056900, 0xffffff00, "mmu_v4_on", "mmu_v4_off", "mmu_v4_clean"),
    (0x56158000, 0xfffff000, "mmu_v4_on", "mmu_v4_off", "mmu_v5tej_clean"),
    (0x56050000, 0xff0f0000, "mmu_v4_on", "mmu_v4_off", "mmu_v5tej_clean"),
    (0x66015261, 0xff01fff1, "mmu_fa526_on", "mmu_v4_off", "fa526_clean"),
    (0x00020000, 0x000f0000, "mmu_v4_on", "mmu_v4_off", "mmu_v4_clean"),
    (0x00050000, 0x000f0000, "mmu_v4_on", "mmu_v4_off", "mmu_v4_clean"),
    (0x00060000, 0x000f0000, "mmu_v4_on", "mmu_v4_off", "mmu_v5tej_clean"),
    (0x0007b000, 0x000ff000, "mmu_v6_on", "mmu_v4_off", "mmu_v6_clean"),
    (0x000f0000, 0x000f0000, "mmu_v7_on", "mmu_v7_off", "mmu_v7_clean"),
    (0x00000000, 0x00000000, R, R, R),
)

# (main ID, row that must win, processor)
MAIN_IDS = (
    (0x41560600, 0, "ARM610: pre-ARM7 ID format"),
    (0x41007100, 1, "ARM710, ARMv3"),
    (0x41807203, 2, "ARM720T: before the ARMv4T row"),
    (0x41807400, 3, "ARM740T"),
    (0x41129400, 4, "ARM940T"),
    (0x41059461, 4, "ARM946E-S: before the ARMv5TE row"),
    (0x41069265, 5, "ARM926EJ-S: before the ARMv5TEJ row"),
    (0x41807700, 6, "ARM7TDMI"),
    (0x41027700, 6, "ARM7-format ID whose bits 19:16 read as ARMv4T"),
    (0x410f7f00, 6, "ARM7-format ID whose bits 19:16 read as the CPUID scheme"),
    (0x4401a102, 7, "SA-110"),
    (0x4401a119, 7, "SA-1100"),
    (0x6901b119, 8, "SA-1110"),
    (0x56056930, 9, "Marvell ARMv5TE part 0x693"),
    (0x56158040, 10, "Marvell variant 1 part 0x804"),
    (0x56251311, 11, "Marvell Feroceon 88FR131"),
    (0x66015261, 12, "FA526"),
    (0x54029252, 13, "TI925T"),
    (0x41129200, 13, "ARM920T"),
    (0x69052d00, 14, "PXA255"),
    (0x69054117, 14, "PXA270"),
    (0x4106a262, 15, "ARM1026EJ-S"),
    (0x4117b363, 16, "ARM1136"),
    (0x410fb767, 17, "ARM1176 (CPUID scheme)"),
    (0x410fb022, 17, "ARM11 MPCore (CPUID scheme)"),
    (0x412fc0f1, 17, "Cortex-A15"),
    (0x410fc075, 17, "Cortex-A7"),
    (0x411fc153, 17, "Cortex-R5"),
    (0x00000000, 18, "all zeros"),
    (0x51000000, 18, "unknown implementer, old format"),
    (0x4100a000, 18, "ARM, ID bits 15:12 = 0xa, no architecture field"),
    (0x4107c000, 18, "ARMv6 ID outside the ARM11 parts"),
)

# Instructions ARMv4 lacks (BX is ARMv4T; CLZ, BLX, BKPT ARMv5; the doubleword,
# DSP and two-register coprocessor forms ARMv5TE; the rest ARMv6 and later).
NOT_ARMV4 = re.compile(
    r"^(bx|blx|bkpt|clz|ldrd|strd|pld|mcrr|mrrc|mcr2|mrc2|cdp2|ldc2|stc2|qd?add|qd?sub|smla|smlal|smul|smulw|smlaw"
    r"|movw|movt|isb|dsb|dmb|nop|yield|wfi|wfe|sev|ldrex|strex|clrex|cps|srs|rfe|eret|hvc|smc|setend"
    r"|ubfx|sbfx|bfi|bfc|rbit|rev|uxt|sxt|usat|ssat|sel|pkh|udiv|sdiv|mls)\b")

# Routines older processors reach: the entry points, the dispatcher, the rows
# before the CPUID-scheme row, and the sub-routines those call.
PRE_V7_SUBROUTINES = ("enable_caches", "disable_caches", "clean_caches", "cache_op_dispatch",
                      "build_section_map", "mmu_switch_on")


class ProcessorCacheTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syms = q.symbols()
        cls.sizes = q.symbol_sizes()
        cls.rows = cs.cache_table(cls.syms)

    def test_rows_as_built(self):
        self.assertEqual([tuple(r) for r in self.rows], list(TABLE))

    def test_row_that_wins(self):
        for main_id, row, name in MAIN_IDS:
            with self.subTest(name, main_id=hex(main_id)):
                self.assertEqual(cs.matching_row(self.rows, main_id), row)

    def test_placement(self):
        s = self.syms
        entries = ("enable_caches", "disable_caches", "clean_caches")
        off_and_clean = {r[3] for r in TABLE} | {r[4] for r in TABLE}
        off_and_clean.discard(R)
        cache_on = {r[2] for r in TABLE} - {R} | {"build_section_map", "mmu_switch_on"}
        for name in entries:  # run from the old image during the self-copy
            self.assertTrue(s["startup_reentry"] <= s[name] < s["cache_op_dispatch"], name)
        self.assertLess(s["cache_op_dispatch"], s["processor_cache_table"])
        table_end = s["processor_cache_table"] + cs.TABLE_ROWS * cs.ROW_SIZE
        self.assertEqual(self.sizes["processor_cache_table"][1], cs.TABLE_ROWS * cs.ROW_SIZE)
        # The UEFI entry cleans [cache_op_dispatch, its own end): everything
        # that runs once the MMU is off; the self-copy margin covers up to
        # jump_to_kernel's end.
        for name in off_and_clean:
            self.assertTrue(table_end <= s[name] < s["handover_hyp_vectors"], name)
        self.assertLess(s["jump_to_kernel_end"], s["uefi_startup_entry"])
        for name in cache_on:
            self.assertTrue(s["uefi_startup_entry"] < s[name] < s["hyp_mode_prepare"], name)

    def test_mmu_switch_block_is_one_cache_line(self):
        block = self.syms["mmu_switch_block"]
        self.assertEqual(block % 32, 0)
        code = cs.disassemble(block, block + 12)
        self.assertRegex(code[0][1], r"^mcr\s+15, 0, r0, cr1, cr0, \{0\}")
        self.assertRegex(code[1][1], r"^mrc\s+15, 0, r0, cr1, cr0, \{0\}")
        self.assertRegex(code[2][1], r"^sub\s+pc, lr, r0, lsr #32")

    def routine_code(self, name):
        start, size = self.sizes[name]
        return cs.disassemble(start, start + size)

    def test_older_processors_run_armv4_instructions_only(self):
        routines = set(PRE_V7_SUBROUTINES)
        for row in TABLE[:17]:
            routines |= set(row[2:]) - {R}
        for name in sorted(routines):
            with self.subTest(routine=name):
                code = self.routine_code(name)
                self.assertTrue(code)
                self.assertEqual([c for c in code if NOT_ARMV4.match(c[1])], [])

    def test_classic_path_up_to_the_dispatch_is_armv4(self):
        """boot_entry to the early enable, with hyp_mode_prepare's test and
        correct_offset_table: only the drop from HYP (reached in HYP mode
        alone) uses later instructions. choose_ram_start is compiled code
        for ARMv7 and is not part of this check."""
        s = self.syms
        code = cs.disassemble(s["boot_entry"], s["startup_reentry"])
        self.assertRegex(code[-1][1], r"^bl\s+\S+ <enable_caches>")
        late = [c for c in code if NOT_ARMV4.match(c[1]) or "_hyp" in c[1]]
        self.assertEqual([c[1].split()[0] for c in late], ["msr", "eret"], late)
        hyp = [a for a, _ in late]
        self.assertTrue(all(s["enter_svc_masked"] <= a < s["early_enable_test"] for a in hyp))
        prepare = cs.disassemble(s["hyp_mode_prepare"], s["hyp_mode_prepare"] + 16)
        self.assertRegex(prepare[-1][1], r"^movne\s+pc, lr")  # outside HYP: back at once
        for name, code in (("hyp_mode_prepare", prepare),
                           ("correct_offset_table", self.routine_code("correct_offset_table"))):
            with self.subTest(routine=name):
                self.assertEqual([c for c in code if NOT_ARMV4.match(c[1])], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
