# SPDX-License-Identifier: BSD-2-Clause
"""The kernel execution address on the classic entry follows the boot
loader's device tree when the running address lies outside its memory, and
keeps the guess when the tree cannot be read (its struct block off a word
boundary, or one that libfdt cannot walk to its end); the same image boots
under QEMU's loader with -initrd/-append and under U-Boot."""
import os
import re
import struct
import tempfile
import unittest

import qemu_harness as q

IMAGE_AT = 0x40100000  # guess: 0x40000000
TREE_AT = 0x5f000000


def round_up_2mb(address):
    return (address + 0x1fffff) & ~0x1fffff


def chosen_by_suffix(report, suffix):
    """The value of the one "/chosen" property whose name ends in suffix
    (QEMU's loader names the initrd's under a prefix of its own)."""
    values = [v for k, v in report.items() if k.startswith("chosen.") and k.endswith(suffix)]
    assert len(values) == 1, (suffix, report)
    return values[0]


def shift_struct_block(path):
    """The tree at path with its struct block moved up by one byte and the
    header's offsets and total size following it (libfdt accepts the
    header; every tag and cell then lies off a word boundary)."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    total, struct_at, strings_at = struct.unpack_from(">3I", data, 4)
    data[struct_at:struct_at] = b"\0"
    struct.pack_into(">3I", data, 4, total + 1, struct_at + 1,
                     strings_at + (strings_at >= struct_at))
    shifted = path + ".shifted"
    with open(shifted, "wb") as f:
        f.write(data)
    return shifted


class RamStartFromTree(unittest.TestCase):
    """Trees edited with dtc: where the kernel is entered."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-ram-")
        self.dir = self.tmp.name
        self.dts = q.decompile_dtb(q.dump_virt_dtb(self.dir))

    def tearDown(self):
        self.tmp.cleanup()

    def boot(self, tree_path, tree_address=TREE_AT, report=None):
        args = q.virt_args() + q.loader_args(q.image_path(), IMAGE_AT, tree_path, tree_address,
                                             0xffffffff, self.dir)
        status, out = q.run(args)
        parsed = q.parse_report(out)
        self.assertEqual(parsed.get("verdict"), "pass", out)
        if report is not None:
            report.update(parsed)
        return int(parsed["entry"], 16)

    def tree_with_memory(self, memory_node_body):
        dts = re.sub(r"memory@40000000 \{.*?\};", "memory@40000000 {%s};" % memory_node_body,
                     self.dts, flags=re.S)
        self.assertNotEqual(dts, self.dts)
        return q.compile_dts(dts, os.path.join(self.dir, "edited.dtb"))

    def test_cases(self):
        cases = [
            # (memory node, kernel entry)
            ('device_type = "memory"; reg = <0x0 0x40000000 0x0 0x20000000>;', 0x40008000),
            ('device_type = "memory"; reg = <0x0 0x42300000 0x0 0x1dd00000>;',
             round_up_2mb(0x42300000) + 0x8000),
            ('device_type = "memory"; reg = <0x0 0x40000000 0x0 0x20000000>;'
             ' kalvo,usable-memory = <0x0 0x44100000 0x0 0x08000000>;',
             round_up_2mb(0x44100000) + 0x8000),
        ]
        for body, entry in cases:
            with self.subTest(body=body):
                self.assertEqual(self.boot(self.tree_with_memory(body)), entry)

    def test_struct_block_off_a_word_keeps_the_guess(self):
        """Its cells cannot be read with the MMU off: the tree is not used."""
        tree = self.tree_with_memory('device_type = "memory"; reg = <0x0 0x42300000 0x0 0x1dd00000>;')
        shifted = shift_struct_block(tree)
        self.assertEqual(q.decompile_dtb(shifted), q.decompile_dtb(tree))
        self.assertEqual(self.boot(shifted), 0x40008000)

    def test_structure_block_libfdt_cannot_walk_keeps_the_guess(self):
        """QEMU's own tree with a length of -12 (0xfffffff4) in its memory
        node: libfdt's next tag would be the property itself, forever."""
        tree = q.dump_virt_dtb(self.dir)
        for prop in ("reg", "device_type"):
            with self.subTest(prop=prop):
                report = {}
                self.assertEqual(self.boot(q.with_property_length(tree, "memory@40000000", prop, -12),
                                           report=report), 0x40008000)
                # The kernel's own walk meets the length too: the tree as it was.
                self.assertEqual(report.get("fdt_walk"), "bad length")

    def test_no_tree_or_not_a_tree_keeps_the_guess(self):
        self.assertEqual(self.boot(None, 0), 0x40008000)
        # r2 pointing at something that is not a tree: the image itself.
        self.assertEqual(self.boot(None, IMAGE_AT), 0x40008000)


class RealLoaders(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-loaders-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_qemu_loader_with_initrd_and_append(self):
        initrd = os.path.join(self.dir, "initrd")
        with open(initrd, "wb") as f:
            f.write(os.urandom(300000))
        status, out = q.run(q.virt_args() + ["-kernel", q.image_path(), "-initrd", initrd,
                                             "-append", "console=ttyAMA0 root=/dev/ram"])
        report = q.parse_report(out)
        self.assertEqual(report.get("verdict"), "pass", out)
        self.assertEqual(int(report["entry"], 16), 0x40008000)
        self.assertEqual(report["chosen.bootargs"], "console=ttyAMA0 root=/dev/ram")
        initrd_start, initrd_end = (int(chosen_by_suffix(report, suffix), 16)
                                    for suffix in (",initrd-start", ",initrd-end"))
        self.assertEqual(initrd_end - initrd_start, 300000)
        self.assertGreaterEqual(int(report["r2"], 16), initrd_end)  # the tree sits after the initrd

    def test_uboot_bootz(self):
        environment = {"bootdelay": "0", "bootcmd": "bootz 0x42000000 - ${fdtcontroladdr}"}
        args = q.uboot_args(self.dir, environment, extra=[
            "-device", "loader,file=%s,addr=0x42000000,force-raw=on" % q.image_path()])
        status, out = q.run(args, timeout=120)
        report = q.parse_report(out)
        self.assertEqual(report.get("verdict"), "pass", out)
        self.assertEqual(int(report["entry"], 16), 0x40008000)
        passed = re.search(r"Loading Device Tree to ([0-9a-f]+)", out)
        self.assertIsNotNone(passed, out)
        self.assertEqual(int(report["r2"], 16), int(passed.group(1), 16))


if __name__ == "__main__":
    unittest.main(verbosity=2)
