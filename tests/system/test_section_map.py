# SPDX-License-Identifier: BSD-2-Clause
"""build_section_map on its own, under qemu-arm (it only writes memory): the
4096 descriptors for kernel addresses that put the RAM window in the middle
of the address space, off a 1 MB boundary, just below the top and wrapping
past it, with the routine's own code inside or far outside the window and
in the last 1 MB (where the second code section does not exist: nothing is
written past the directory), and with a 1 MB boundary between the code's
first byte and the routine (the code sections start at the former). The
registers the cache-on routines rely on survive the call."""
import shutil
import struct
import subprocess
import unittest

import cache_support as cs
import qemu_harness as q

V7, PRE_V7 = cs.RAM_ATTR_V7, cs.RAM_ATTR_PRE_V7
IN_PLACE = 0


class Straddling:
    """Code placed so that the 1 MB boundary falls halfway between its first
    byte and the routine."""

    def __init__(self, boundary):
        self.boundary = boundary

    def first_byte(self, code_before_routine):
        return self.boundary - (code_before_routine // 2 & ~3)


# (case, kernel address, attribute bits, where the program's first code byte
# lies when a copy of the code runs instead of the linked one)
CASES = (
    ("window_mid_space_v7", 0x40008000, V7, IN_PLACE),
    ("window_mid_space_pre_v7", 0x40008000, PRE_V7, IN_PLACE),
    ("window_off_1mb_boundary", 0x4014c000, V7, IN_PLACE),
    ("window_just_below_top", 0xeff08000, V7, IN_PLACE),
    ("window_wraps_to_zero", 0xf0008000, V7, IN_PLACE),
    ("window_in_last_256mb", 0xf8008000, PRE_V7, IN_PLACE),
    ("directory_at_zero", 0x00004000, V7, IN_PLACE),
    ("code_outside_window", 0x40008000, V7, 0x80000000),
    ("code_in_last_1mb", 0x40008000, V7, 0xfff00000),
    ("code_in_last_1mb_window_wraps", 0xf8008000, V7, 0xfff00000),
    ("code_straddles_1mb_boundary", 0x40008000, V7, Straddling(0x80100000)),
    ("code_straddles_1mb_boundary_pre_v7", 0x40008000, PRE_V7, Straddling(0x80100000)),
    ("code_straddles_into_last_1mb", 0x40008000, V7, Straddling(0xfff00000)),
)
RESPONSE = cs.PAGE_DIR_SIZE + 12


class SectionMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness = cs.section_map_harness_path()
        syms = q.symbols(harness)
        before_routine = syms["build_section_map"] - syms["__text_start"]

        def first_byte(code):
            if isinstance(code, Straddling):
                return code.first_byte(before_routine)
            return code or syms["__text_start"]

        cls.first_bytes = [first_byte(code) for *_, code in CASES]
        # A copy of the routine lies as far above the first byte as the original.
        request = b"".join(struct.pack("<3I", kernel, attr, first + before_routine if code else 0)
                           for (_, kernel, attr, code), first in zip(CASES, cls.first_bytes))
        qemu_arm = shutil.which("qemu-arm") or "qemu-arm-static"
        proc = subprocess.run([qemu_arm, harness], input=request, capture_output=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
        cls.responses = [proc.stdout[i * RESPONSE:(i + 1) * RESPONSE] for i in range(len(CASES))]

    def test_descriptors(self):
        for (name, kernel, attr, _), first, response in zip(CASES, self.first_bytes, self.responses):
            with self.subTest(name):
                self.assertEqual(len(response), RESPONSE)
                actual = list(struct.unpack_from("<4096I", response))
                r3, kept, past = struct.unpack_from("<3I", response, cs.PAGE_DIR_SIZE)
                directory, expected = cs.descriptor_model(kernel, attr, first)
                wrong = [(hex(i), hex(a), hex(e)) for i, (a, e) in enumerate(zip(actual, expected)) if a != e]
                self.assertEqual(wrong, [])
                self.assertEqual(r3, directory)
                self.assertEqual(kept, 1)
                self.assertEqual(past, 0)

    def test_window_sizes(self):
        """The model itself, on the cases that matter: 256 window sections,
        or none once the end wraps."""
        cacheable = {name: sum(1 for i, d in enumerate(cs.descriptor_model(k, a, 0)[1])
                               if d & 0xc and i > 1)
                     for name, k, a, _ in CASES}
        self.assertEqual(cacheable["window_off_1mb_boundary"], 256)
        self.assertEqual(cacheable["window_just_below_top"], 256)
        self.assertEqual(cacheable["window_wraps_to_zero"], 0)
        self.assertEqual(cacheable["window_in_last_256mb"], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
