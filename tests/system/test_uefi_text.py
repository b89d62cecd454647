# SPDX-License-Identifier: BSD-2-Clause
"""The stub's text layer under Debian's UEFI firmware for QEMU: messages on
the firmware console at each threshold, the options read from the real load
options, and the command line cut at its limit."""
import re
import tempfile
import unittest

import qemu_harness as q

BOOTING = "EFI stub: Booting Kalvo Kernel..."
DEBUG = re.compile(r"EFI stub: DEBUG: image addr == 0x[0-9a-f]+, reserve_addr == 0x[0-9a-f]+\r?\n")
TOO_LONG = re.compile(r"EFI stub: ERROR: Command line is too long: truncated to (\d+) bytes\r?\n")


class UefiText(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-uefi-text-")

    def tearDown(self):
        self.tmp.cleanup()

    def boot(self, append):
        _, out = q.run(q.aavmf_args(self.tmp.name, append), timeout=120)
        report = q.parse_report(out)
        self.assertEqual(report.get("verdict"), "pass", out)
        return report, out

    def test_debug_messages_print_only_with_efi_debug(self):
        _, out = self.boot("console=ttyAMA0")
        self.assertIn(BOOTING, out)
        self.assertIsNone(DEBUG.search(out))
        _, out = self.boot("efi=novamap,debug")
        self.assertIn(BOOTING, out)
        self.assertRegex(out, DEBUG)

    def test_later_words_win_and_double_dash_ends_the_options(self):
        _, out = self.boot("efi=debug quiet")
        self.assertNotIn(BOOTING, out)
        self.assertIsNone(DEBUG.search(out))
        _, out = self.boot('x="a quiet b" -- quiet')
        self.assertIn(BOOTING, out)

    def test_long_command_line_is_cut_before_its_last_white_space(self):
        words = ["word%04d" % i for i in range(150)]  # 9 bytes each with the space
        report, out = self.boot(" ".join(words))
        match = TOO_LONG.search(out)
        self.assertIsNotNone(match, out)
        bootargs = report["chosen.bootargs"]
        self.assertEqual(int(match.group(1)), len(bootargs))
        self.assertEqual(bootargs, " ".join(words[:113]))  # 113 * 9 - 1 = 1016 bytes


if __name__ == "__main__":
    unittest.main(verbosity=2)
