# SPDX-License-Identifier: BSD-2-Clause
"""Boots entered in HYP mode (virt with the virtualization extensions): the
kernel is entered in HYP with the HYP and PL1 MMUs and data caches off and
A, I, F masked, also after a self-copy, where the hyp-call handler must be
found in the copy before the copy is made; and a hyp-call with an unknown
function number returns 0x0badca11 and leaves HVBAR alone. A boot loader
that leaves HYP trapping, a virtual main ID and WXN behind does not spoil
the boot: HYP is made neutral first."""
import os
import re
import subprocess
import tempfile
import unittest

import cache_support as cs
import qemu_harness as q
from test_cache_boot import TREE_ADDRESS, tree_with_memory

MODE_HYP = 0x1a
PSR_A_I_F = 0x1c0
BAD_FUNCTION = 0x0badca11
BOGUS_VECTORS = 0x12345660


def hyp_args(memory="512M", cpu="cortex-a15"):
    return q.virt_args(memory=memory, cpu=cpu, machine="virt,virtualization=on")


def gdb_value(output, key):
    m = re.search(r"^%s=(0x[0-9a-f]+)$" % key, output, re.M)
    return int(m.group(1), 16) if m else None


class HypBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syms = q.symbols()
        cls.size = cs.payload_size(cls.syms)
        # The instruction after the self-copy's hyp-call: HVBAR is moved, the
        # copy not made yet (a hyp-call now would find no handler).
        code = cs.disassemble(cls.syms["startup_reentry"], cls.syms["startup_join"])
        calls = [i for i, (_, text) in enumerate(code) if "<hvc_load_hvbar>" in text]
        assert len(calls) == 1, code
        cls.before_copy = code[calls[0] + 1][0]

    def assert_hyp_hand_over(self, console):
        report = q.parse_report(console)
        self.assertEqual(report.get("verdict"), "pass", console)
        cpsr = int(report["cpsr"], 16)
        self.assertEqual(cpsr & 0x1f, MODE_HYP)
        self.assertEqual(cpsr & PSR_A_I_F, PSR_A_I_F)
        self.assertEqual(int(report["hsctlr"], 16) & 0x5, 0)
        self.assertEqual(int(report["sctlr"], 16) & 0x5, 0)
        self.assertEqual(report.get("check_pagedir"), "ok", console)

    def test_copy_moves_the_handler_first_and_bad_calls_change_nothing(self):
        load = q.VIRT_RAM + 0x10000
        kernel = q.VIRT_RAM + 0x8000
        dest = (kernel + self.size + self.syms["boot_self_copy_margin"]) & ~0xff
        copy_base = dest - (self.syms["startup_reentry"] & ~31)
        join = copy_base + self.syms["startup_join"]
        hvc = copy_base + self.syms["hvc_load_hvbar"]
        commands = [
            "break *0x%x" % (load + self.before_copy), "continue",
            'printf "hvbar_before_copy=0x%x\\n", $VBAR_EL2',
            # In the copy, at the join: a hyp-call from SVC with function 5
            # and a bogus vector base, returning to the join (whose first
            # call needs neither r0, r1 nor lr).
            "delete", "break *0x%x" % join, "continue",
            "delete", "set $r0 = 5", "set $r1 = 0x%x" % BOGUS_VECTORS,
            "set $lr = 0x%x" % join, "set $pc = 0x%x" % (hvc + 8),
            "break *0x%x" % (hvc + 12), "continue",
            'printf "bad_call_r0=0x%x\\n", $r0',
            'printf "hvbar_after_bad_call=0x%x\\n", $VBAR_EL2',
            "delete", "hbreak *0x%x" % kernel, "continue",
            'printf "hvbar_at_kernel=0x%x\\n", $VBAR_EL2',
            "delete", "continue"]
        gdb, console = q.run_gdb_console(hyp_args() + ["-kernel", q.image_path()], commands, timeout=60)
        self.assert_hyp_hand_over(console)
        copy_table = copy_base + self.syms["hyp_call_vector_table"]
        self.assertEqual(gdb_value(gdb, "hvbar_before_copy"), copy_table, gdb)
        self.assertEqual(gdb_value(gdb, "bad_call_r0"), BAD_FUNCTION, gdb)
        self.assertEqual(gdb_value(gdb, "hvbar_after_bad_call"), copy_table, gdb)
        self.assertEqual(gdb_value(gdb, "hvbar_at_kernel"),
                         copy_base + self.syms["handover_hyp_vectors"], gdb)

    def test_without_copy(self):
        load = 0x40200000
        with tempfile.TemporaryDirectory(prefix="boot-hyp-") as directory:
            tree = tree_with_memory(directory, "tree.dtb", 0x44000000, 0x1b000000, "512M")
            args = hyp_args() + q.loader_args(q.image_path(), load, tree, TREE_ADDRESS, 0x1234, directory)
            gdb, console = q.run_gdb_console(args, [
                "hbreak *0x44008000", "continue",
                'printf "hvbar_at_kernel=0x%x\\n", $VBAR_EL2', "delete", "continue"], timeout=60)
        self.assert_hyp_hand_over(console)
        self.assertEqual(gdb_value(gdb, "hvbar_at_kernel"), load + self.syms["handover_hyp_vectors"], gdb)


# Entered in HYP: leaves traps and odd identification values behind, then
# jumps to the image as a boot loader would. Each one, left in place, breaks
# the boot: HCR.TVM traps the cache-on SCTLR write to HYP, the virtual main
# ID selects no cache row, WXN makes the cacheable RAM execute-never.
DIRTY_HYP_SHIM = """
        .arm
        .arch armv7-a
        .arch_extension virt
        .global _start
_start:
        ldr     r0, =0x04000000         @ HCR.TVM
        mcr     p15, 4, r0, c1, c1, 0
        ldr     r0, =0x00008000         @ HSTR.T15
        mcr     p15, 4, r0, c1, c1, 3
        ldr     r0, =0x00000c00         @ HCPTR: CP10, CP11
        mcr     p15, 4, r0, c1, c1, 2
        mrc     p15, 4, r0, c1, c1, 1
        orr     r0, r0, #0xe0           @ HDCR: HPME, TPM, TPMCR
        mcr     p15, 4, r0, c1, c1, 1
        ldr     r0, =0x12345678
        mcr     p15, 4, r0, c0, c0, 0   @ VPIDR
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #0x00080000     @ SCTLR.WXN
        mcr     p15, 0, r0, c1, c0, 0
        mrc     p15, 4, r0, c1, c0, 0
        orr     r0, r0, #0x1000         @ HSCTLR: I, C
        orr     r0, r0, #0x4
        mcr     p15, 4, r0, c1, c0, 0
        isb
        mov     r0, #0
        ldr     r1, =0x1234
        ldr     r2, =0x{tree:08x}
        ldr     pc, =0x{image:08x}
        .ltorg
"""


class DirtyHypState(unittest.TestCase):
    def test_boot_loader_leftovers_are_cleared(self):
        image_address, ram = 0x40200000, (0x40200000, 0x1fe00000)  # copies itself
        kernel = ram[0] + 0x8000
        with tempfile.TemporaryDirectory(prefix="boot-hyp-dirty-") as d:
            tree = tree_with_memory(d, "tree.dtb", *ram, "512M")
            shim = os.path.join(d, "shim")
            source = DIRTY_HYP_SHIM.replace("{tree:08x}", "%08x" % TREE_ADDRESS).replace(
                "{image:08x}", "%08x" % image_address)
            subprocess.run([q.CROSS + "as", "-o", shim + ".o", "-"], input=source.encode(),
                           check=True, timeout=60)
            subprocess.run([q.CROSS + "ld", "-Ttext=0", "-o", shim + ".elf", shim + ".o"],
                           check=True, timeout=60)
            subprocess.run([q.CROSS + "objcopy", "-O", "binary", shim + ".elf", shim + ".bin"],
                           check=True, timeout=60)
            args = hyp_args() + [
                "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (q.image_path(), image_address),
                "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (tree, TREE_ADDRESS),
                "-device", "loader,file=%s.bin,addr=0x%x,force-raw=on" % (shim, q.SHIM_ADDRESS),
                "-device", "loader,addr=0x%x,cpu-num=0" % q.SHIM_ADDRESS]
            names = ("HCR", "HSTR_EL2", "CPTR_EL2", "MDCR_EL2", "VPIDR", "MIDR", "SCTLR_EL2")
            gdb, console = q.run_gdb_console(args, [
                "hbreak *0x%x" % kernel, "continue",
                *['printf "%s=0x%%x\\n", $%s' % (n, n) for n in names],
                "delete", "continue"], timeout=60)
        self.assert_hand_over(console)
        values = {n: gdb_value(gdb, n) for n in names}
        self.assertEqual(values["HCR"], 0, gdb)
        self.assertEqual(values["HSTR_EL2"], 0, gdb)
        self.assertEqual(values["CPTR_EL2"], 0, gdb)
        self.assertEqual(values["MDCR_EL2"] & ~0x1f, 0, gdb)  # only HPMN kept
        self.assertEqual(values["VPIDR"], values["MIDR"], gdb)
        self.assertEqual(values["SCTLR_EL2"], 0, gdb)

    assert_hand_over = HypBoot.assert_hyp_hand_over


if __name__ == "__main__":
    unittest.main(verbosity=2)
