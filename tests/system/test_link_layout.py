#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The layout checks of the linker script (no QEMU): the boot image is linked
again from the objects of the image build, once as built and once for each
edit of the script that breaks an order or an alignment the start-up and
cache code rely on; each broken rule must stop the link with its message.

Environment: BOOT_IMAGE_DIR (image build)."""
import os
import re
import shlex
import subprocess
import tempfile
import unittest

import qemu_harness as q

LINK_TIMEOUT = 60
SCRIPT = os.path.join(q.IMAGE_DIR, "image", "boot.lds")
TARGET = "image/boot_image.elf"

def keep(section):
    """The script line that places one start-up section."""
    return r"(\s*KEEP\(\*\(\.text\.%s\)\)\n)" % section


# (case, pattern in the preprocessed script, replacement, start of the message)
BROKEN = (
    ("hyp code before the start-up path",
     keep("startup_path"), r" KEEP(*(.text.startup_hyp))\n\1",
     "boot_entry must open the code at 0x1000"),
    ("hand-over before the cache entry points",
     keep("startup_cache_entry"), r" KEEP(*(.text.startup_handover))\n\1",
     "clean_caches, the dispatcher, its table and the clean routines run from the old image"),
    ("clean routines before the dispatcher",
     keep("startup_cache_dispatch") + "(.*?)" + keep("startup_cache_off_clean"), r"\3\1\2",
     "the UEFI entry cleans from cache_op_dispatch to uefi_startup_entry_end"),
    ("copy margin without the extra 256 bytes",
     r"(boot_self_copy_margin = \(\(jump_to_kernel_end - startup_reentry) \+ 256\)", r"\1)",
     "a self-copy lands at least the copy margin less 255 bytes above startup_join"),
    ("a heap too large for the early-enable headroom",
     r"__heap_end = __stack_top \+ \S+;", "__heap_end = __stack_top + 0x100000;",
     "the early-enable headroom beyond bss must keep the boot page directory"),
    ("load-delta record inside the offset table",
     r"(__got_start = \.;)", r"\1 KEEP(*(.data.got_record))",
     "the record of the load delta must lie outside the offset table"),
    ("stack top off an 8-byte boundary",
     r"__stack_top = __bss_end \+ (\S+);", r"__stack_top = __bss_end + \1 + 4;",
     "bss is cleared in whole words and the stack above it must be 8-byte aligned"),
)


def link_command():
    """The image build's link of the boot image, as ninja runs it (the
    commands after the link, the image checks, left out)."""
    out = subprocess.run(["ninja", "-C", q.IMAGE_DIR, "-t", "commands", TARGET], check=True,
                         capture_output=True, text=True, timeout=LINK_TIMEOUT).stdout
    steps = out.strip().splitlines()[-1].split(" && ")
    return shlex.split(next(s for s in steps if "-Wl,-T," in s))


def link(script, directory):
    """Links with the given script text; (exit status, linker messages)."""
    path = os.path.join(directory, "boot.lds")
    with open(path, "w") as f:
        f.write(script)
    args = []
    for arg in link_command():
        if arg.startswith("-Wl,-T,"):
            arg = "-Wl,-T," + path
        elif arg.startswith("-Wl,-Map,"):
            arg = "-Wl,-Map," + os.path.join(directory, "boot.map")
        elif arg == TARGET:
            arg = os.path.join(directory, "boot.elf")
        args.append(arg)
    result = subprocess.run(args, cwd=q.IMAGE_DIR, capture_output=True, text=True, timeout=LINK_TIMEOUT)
    return result.returncode, result.stdout + result.stderr


class LinkerScriptChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCRIPT) as f:
            cls.script = f.read()

    def test_the_script_as_built_links_the_same_image(self):
        with tempfile.TemporaryDirectory(prefix="boot-link-") as d:
            status, messages = link(self.script, d)
            self.assertEqual(status, 0, messages)
            self.assertEqual(q.symbols(os.path.join(d, "boot.elf")), q.symbols())

    def test_each_broken_rule_stops_the_link(self):
        for case, pattern, replacement, message in BROKEN:
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="boot-link-") as d:
                edited, count = re.subn(pattern, replacement, self.script, count=1, flags=re.S)
                self.assertEqual(count, 1, "the script no longer holds " + pattern)
                status, messages = link(edited, d)
                self.assertNotEqual(status, 0, messages)
                self.assertIn(message, messages)


if __name__ == "__main__":
    unittest.main(verbosity=2)
