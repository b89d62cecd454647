# SPDX-License-Identifier: BSD-2-Clause
"""A damaged or foreign payload ends in the fatal halt: no kernel report, and
the processor spinning in fatal_halt's loop, never an exception elsewhere."""
import os
import struct
import tempfile
import unittest
import zlib

import qemu_harness as q

LOAD = 0x44000000  # far above the kernel: no self-copy, so the halt runs here
HALT_TIMEOUT_SECONDS = 60  # a bound, not a goal: the halt comes within seconds


def patched(data, at, new_bytes):
    data[at:at + len(new_bytes)] = new_bytes


class BadPayload(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-bad-")
        self.dir = self.tmp.name
        self.syms = q.symbols()
        self.sizes = q.symbol_sizes()
        with open(q.image_path(), "rb") as f:
            self.image = bytearray(f.read())
        self.start = self.syms["kernel_payload_start"]
        self.stream_length = self.syms["payload_size_word"] - self.start

    def tearDown(self):
        self.tmp.cleanup()

    def assert_halts(self, image_bytes, elf=None):
        path = os.path.join(self.dir, "bad.img")
        with open(path, "wb") as f:
            f.write(image_bytes)
        tree = q.dump_virt_dtb(self.dir)
        args = q.virt_args() + q.loader_args(path, LOAD, tree, 0x5f000000, 0, self.dir)
        halt, size = q.symbol_sizes(elf)["fatal_halt"]
        in_halt = lambda pc: LOAD + halt <= pc < LOAD + halt + size
        regs, out = q.wait_for_pc(args, in_halt, HALT_TIMEOUT_SECONDS)
        self.assertNotIn("KTEST", out)
        pc = regs.get("R15")
        self.assertIsNotNone(pc, out)
        self.assertTrue(in_halt(pc),
                        "pc %#x is not in fatal_halt at %#x" % (pc, LOAD + halt))

    def test_flipped_byte(self):
        data = bytearray(self.image)
        data[self.start + self.stream_length // 2] ^= 0x10
        self.assert_halts(data)

    def test_wrong_magic(self):
        data = bytearray(self.image)
        data[self.start + 1] ^= 0xff
        self.assert_halts(data)

    def test_unsupported_check(self):
        data = bytearray(self.image)
        flags = bytes([0x00, 0x04])  # CRC64: the header stays valid, the check does not
        patched(data, self.start + 6, flags)
        patched(data, self.start + 8, struct.pack("<I", zlib.crc32(flags)))
        self.assert_halts(data)

    def test_truncated_stream(self):
        truncated = os.path.join(q.IMAGE_DIR, "image", "boot_image_truncated.img")
        with open(truncated, "rb") as f:
            data = f.read()
        self.assert_halts(data, os.path.join(q.IMAGE_DIR, "image", "boot_image_truncated.elf"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
