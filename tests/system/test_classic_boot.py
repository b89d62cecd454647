# SPDX-License-Identifier: BSD-2-Clause
"""Classic entry end to end: the image placed as QEMU's loader and as a boot
loader would place it, the self-copy when the kernel would overwrite it, the
hand-over registers (also when entered in FIQ, IRQ, abort, undefined, system
or HYP mode), and the offset table being valid before libfdt runs."""
import os
import struct
import tempfile
import unittest

import qemu_harness as q

KERNEL = q.VIRT_RAM + 0x8000
MODE_SVC = 0x13
MODE_HYP = 0x1a
PSR_I_F = 0xc0


def payload_size(image):
    syms = q.symbols()
    with open(image, "rb") as f:
        data = f.read()
    at = syms["payload_size_word"]
    return struct.unpack_from("<I", data, at)[0]


class HandOver(unittest.TestCase):
    """The kernel's report after boots that do and do not copy the image."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-classic-")
        self.dir = self.tmp.name
        self.image = q.image_path()
        self.size = payload_size(self.image)
        self.syms = q.symbols()

    def tearDown(self):
        self.tmp.cleanup()

    def assert_hand_over(self, report, r1, r2, hyp=False):
        self.assertEqual(report.get("verdict"), "pass", report)
        self.assertEqual(int(report["entry"], 16), KERNEL)
        self.assertEqual(int(report["r0"], 16), 0)
        self.assertEqual(int(report["r1"], 16), r1)
        self.assertEqual(int(report["r2"], 16), r2)
        cpsr = int(report["cpsr"], 16)
        self.assertEqual(cpsr & 0x1f, MODE_HYP if hyp else MODE_SVC)
        self.assertEqual(cpsr & PSR_I_F, PSR_I_F)
        self.assertEqual(int(report["sctlr"], 16) & 0x5, 0)  # MMU and D-cache off
        self.assertEqual(report["check_crc"], "ok")
        self.assertEqual(int(report["size"], 16), self.size)

    def copy_destination(self):
        return (KERNEL + self.size + self.syms["boot_self_copy_margin"]) & ~0xff

    def copied_words(self, qemu_args):
        """Stops at the kernel's first instruction and reads where a self-copy
        would have put the start-up code."""
        dest = self.copy_destination()
        out = q.run_gdb(qemu_args, ["hbreak *0x%x" % KERNEL, "continue",
                                    "x/4wx 0x%x" % dest])
        words = []
        for line in out.splitlines():
            if line.startswith("0x%x" % dest):
                words = [int(w, 16) for w in line.split(":")[1].split()]
        self.assertEqual(len(words), 4, out)
        return words

    def image_words_at_copy_source(self):
        src = self.syms["startup_reentry"] & ~31
        with open(self.image, "rb") as f:
            data = f.read()
        return list(struct.unpack_from("<4I", data, src))

    def test_qemu_loader_overlap_copies_itself(self):
        args = q.virt_args() + ["-kernel", self.image]
        status, out = q.run(args)
        self.assertEqual(status, 0, out)
        self.assert_hand_over(q.parse_report(out), 0xffffffff, q.VIRT_DTB)
        self.assertEqual(self.copied_words(args), self.image_words_at_copy_source())

    def boot_by_shim(self, image_address, machine_type=0x1234, entry_psr=None, machine="virt"):
        tree = q.dump_virt_dtb(self.dir)
        tree_address = 0x5f000000
        args = q.virt_args(machine=machine) + q.loader_args(
            self.image, image_address, tree, tree_address, machine_type, self.dir,
            entry_psr=entry_psr)
        status, out = q.run(args)
        self.assertEqual(status, 0, out)
        report = q.parse_report(out)
        self.assert_hand_over(report, machine_type, tree_address, hyp="virtualization=on" in machine)
        return args

    def test_entry_modes(self):
        """Entered in any mode with IRQ and FIQ unmasked: the kernel gets r1
        and r2 as passed (FIQ mode banks r8-r12), in SVC with both masked;
        entered in HYP it is entered in HYP."""
        cases = (
            # (mode, status control byte the shim sets, machine)
            ("fiq", 0x11, "virt"),
            ("irq", 0x12, "virt"),
            ("abort", 0x17, "virt"),
            ("undefined", 0x1b, "virt"),
            ("system", 0x1f, "virt"),
            ("svc", 0x13, "virt"),
            ("hyp", None, "virt,virtualization=on"),
        )
        for mode, psr, machine in cases:
            with self.subTest(mode=mode):
                self.boot_by_shim(0x44000000, 0x5678, psr, machine)

    def test_far_above_the_kernel_no_copy(self):
        args = self.boot_by_shim(0x44000000)
        self.assertNotEqual(self.copied_words(args), self.image_words_at_copy_source())

    def test_kernel_overlapping_only_the_header_no_copy(self):
        kernel_end = KERNEL + self.size
        image_address = kernel_end & ~0xfff  # the kernel ends inside the header page
        self.assertLess(kernel_end, image_address + self.syms["startup_join"] - self.syms["image_header"])
        args = self.boot_by_shim(image_address)
        self.assertNotEqual(self.copied_words(args), self.image_words_at_copy_source())


class OffsetTableBeforeLibfdt(unittest.TestCase):
    """libfdt reads its stack guard through the offset table while the
    RAM-start check runs: the table must already hold running addresses."""

    def test_uncorrected_guard_address_is_never_read(self):
        guard = q.symbols()["__stack_chk_guard"]
        load = q.VIRT_RAM + 0x10000
        args = q.virt_args() + ["-kernel", q.image_path()]
        # The corrected address is read (libfdt does check its guard) ...
        out = q.run_gdb(args, ["rwatch *(unsigned *)0x%x" % (load + guard),
                               "hbreak *0x%x" % KERNEL, "continue", "info registers pc"])
        self.assertIn("Value = ", out)  # gdb's report of a triggered watchpoint
        # ... the link-time address never is.
        out = q.run_gdb(args, ["rwatch *(unsigned *)0x%x" % guard,
                               "hbreak *0x%x" % KERNEL, "continue", "info registers pc"])
        self.assertNotIn("Value = ", out)
        self.assertRegex(out, r"pc\s+0x%x" % KERNEL)


if __name__ == "__main__":
    unittest.main(verbosity=2)
