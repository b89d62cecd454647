# SPDX-License-Identifier: BSD-2-Clause
"""Boots entered in HYP mode (virt with the virtualization extensions): the
kernel is entered in HYP with the HYP and PL1 MMUs and data caches off and
A, I, F masked, also after a self-copy, where the hyp-call handler must be
found in the copy before the copy is made; and a hyp-call with an unknown
function number returns 0x0badca11 and leaves HVBAR alone. A boot loader
that leaves HYP trapping, a virtual main ID and WXN behind does not spoil
the boot: HYP is made neutral first. An image loaded at a word-aligned
address off a 32-byte boundary (where HVBAR cannot point at its tables as
linked) is entered in HYP as well, by the shim and by U-Boot's bootz, with
and without a self-copy."""
import os
import re
import struct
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


TABLES = ("hyp_call_vector_table", "handover_hyp_vectors")


def branch_target(address, word):
    """Where the A32 branch word at address goes (None: not an unconditional B)."""
    if word >> 24 != 0xea:
        return None
    offset = word & 0xffffff
    return address + 8 + ((offset - (1 << 24) if offset & 0x800000 else offset) << 2)


def hex_or_none(value):
    return None if value is None else hex(value)


def table_targets(syms, base):
    """For each HYP vector table of an image whose link address 0 runs at
    base: the boundary that HVBAR keeps of its running address, and the
    running target of each of its eight entries as linked."""
    with open(q.image_path(), "rb") as f:
        image = f.read()
    tables = {}
    for name in TABLES:
        link = syms[name]
        words = struct.unpack_from("<8I", image, link)
        moved = (base + link) & ~31
        tables[name] = (moved, [moved + 4 * i if branch_target(link + 4 * i, w) == link + 4 * i
                                else base + branch_target(link + 4 * i, w)
                                for i, w in enumerate(words)])
    return tables


def gdb_words(output, address):
    """The eight words gdb's x/8wx printed at address (two lines of four)."""
    words = []
    for line in output.splitlines():
        m = re.match(r"0x([0-9a-f]+)(?: <[^>]*>)?:\s+(.*)$", line)
        if m and address <= int(m.group(1), 16) < address + 32:
            words += [int(w, 16) for w in m.group(2).split()]
    return words


class UnalignedLoads(unittest.TestCase):
    """HVBAR keeps only bits 31:5: loaded off a 32-byte boundary, the image
    must still serve its hyp-calls and hand over in HYP, its tables found at
    the boundary below their running addresses, in the copy when it copies."""

    KERNEL = q.VIRT_RAM + 0x8000
    MACHINE_TYPE = 0x1234
    CASES = (
        # (load address, copies itself)
        (0x44000804, False),
        (0x44000010, False),
        (0x4400001c, False),
        (0x40200004, True),
        (0x4020001c, True),
    )

    @classmethod
    def setUpClass(cls):
        cls.syms = q.symbols()
        cls.size = cs.payload_size(cls.syms)

    def running_base(self, load, copies):
        """Where link address 0 of the image that hands over runs: the copy
        goes from startup_reentry's running address rounded down to 32 bytes
        to a 256-byte boundary, keeping the offset modulo 32."""
        if not copies:
            return load
        dest = (self.KERNEL + self.size + self.syms["boot_self_copy_margin"]) & ~0xff
        return load + dest - ((load + self.syms["startup_reentry"]) & ~31)

    def test_entered_in_hyp_from_any_word_address(self):
        with tempfile.TemporaryDirectory(prefix="boot-hyp-unaligned-") as d:
            tree = q.dump_virt_dtb(d)
            for load, copies in self.CASES:
                with self.subTest(load=hex(load), copies=copies):
                    base = self.running_base(load, copies)
                    tables = table_targets(self.syms, base)
                    args = hyp_args() + q.loader_args(q.image_path(), load, tree, TREE_ADDRESS,
                                                      self.MACHINE_TYPE, d)
                    gdb, console = q.run_gdb_console(args, [
                        "hbreak *0x%x" % self.KERNEL, "continue",
                        'printf "hvbar_at_kernel=0x%x\\n", $VBAR_EL2',
                        *["x/8wx 0x%x" % moved for moved, _ in tables.values()],
                        "delete", "continue"], timeout=60)
                    self.assert_hyp_hand_over(console)
                    report = q.parse_report(console)
                    self.assertEqual(
                        [int(report[k], 16) for k in ("entry", "r0", "r1", "r2")],
                        [self.KERNEL, 0, self.MACHINE_TYPE, TREE_ADDRESS], console)
                    moved, _ = tables["handover_hyp_vectors"]
                    self.assertEqual(gdb_value(gdb, "hvbar_at_kernel"), moved, gdb)
                    # Every entry of both tables, where HVBAR finds them, goes
                    # where the linked entry goes: the entries no boot takes
                    # (HVC in HYP, the stops) as much as the ones it does.
                    for name, (moved, targets) in tables.items():
                        words = gdb_words(gdb, moved)
                        self.assertEqual(len(words), 8, gdb)
                        self.assertEqual([hex_or_none(branch_target(moved + 4 * i, w))
                                          for i, w in enumerate(words)],
                                         [hex_or_none(t) for t in targets], name)

    def test_uboot_bootz_off_a_32_byte_boundary(self):
        load = 0x42000804
        with tempfile.TemporaryDirectory(prefix="boot-hyp-uboot-") as d:
            environment = {"bootdelay": "0", "bootcmd": "bootz 0x%x - ${fdtcontroladdr}" % load}
            args = q.uboot_args(d, environment, machine="virt,virtualization=on", extra=[
                "-device", "loader,file=%s,addr=0x%x,force-raw=on" % (q.image_path(), load)])
            status, console = q.run(args, timeout=60)
        self.assertIn("Kernel image @ 0x%x" % load, console)
        self.assert_hyp_hand_over(console)
        report = q.parse_report(console)
        self.assertEqual(int(report["entry"], 16), self.KERNEL)
        passed = re.search(r"Loading Device Tree to ([0-9a-f]+)", console)
        self.assertIsNotNone(passed, console)
        self.assertEqual(int(report["r2"], 16), int(passed.group(1), 16))

    assert_hyp_hand_over = HypBoot.assert_hyp_hand_over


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
