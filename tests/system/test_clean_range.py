# SPDX-License-Identifier: BSD-2-Clause
"""The clean routines' own arithmetic, read through the gdbstub.

The by-address path of the ARMv7 clean (virt, Cortex-A15, whose ID_MMFR1
offers no whole-cache operation): clean_caches is called through the
gdbstub on ranges chosen for their edges, with the MMU and caches on (the
test image of the cache code stops before its disable), and the data-cache
lines the routine cleans are read off its clean-by-address instruction.
A set caches-deferred flag skips the data cache but not the instruction
cache invalidation. (CP15BEN being set again is checked by test_cpu_rows:
the gdbstub cannot write SCTLR.)

The eviction read of the ARMv4 clean: span and step from the cache type
register of the processors QEMU emulates."""
import re
import tempfile
import unittest

import cache_support as cs
import qemu_harness as q
from test_cpu_rows import Cpu, cpu_image_args

LOAD = q.VIRT_RAM + 0x10000
LINE = 64  # Cortex-A15: CTR.DminLine = 4 (16 words)

# (case, start, end, caches deferred, line addresses cleaned)
CASES = (
    ("empty_aligned", 0x40200040, 0x40200040, False, []),
    ("empty_unaligned", 0x40200044, 0x40200044, False, [0x40200040]),
    ("unaligned_both_ends", 0x40200010, 0x402000c1, False, [0x40200000, 0x40200040, 0x40200080, 0x402000c0]),
    ("end_on_a_line", 0x40200000, 0x40200080, False, [0x40200000, 0x40200040]),
    ("across_2gb", 0x7fffffc4, 0x80000044, False, [0x7fffffc0, 0x80000000, 0x80000040]),
    ("deferred", 0x40200000, 0x40300000, True, []),
)


class CleanByAddress(unittest.TestCase):
    def test_ranges(self):
        syms, by_address = cs.cpu_image_instruction("mmu_v7_clean", r"mcrls\s+15, 0, r0, cr7, cr14, \{1\}")
        _, icache = cs.cpu_image_instruction("mmu_v7_clean", r"mcr\s+15, 0, r0, cr7, cr5, \{0\}")
        disable = LOAD + syms["disable_caches"]
        clean = LOAD + syms["clean_caches"]
        commands = [
            "break *0x%x" % disable, "continue",
            "set $saved_lr = $lr", "set $saved_r4 = $r4",
            "break *0x%x" % (LOAD + by_address), "commands", "silent",
            'printf "LINE 0x%x 0x%x\\n", $r0, $r1', "continue", "end",
            "break *0x%x" % (LOAD + icache), "commands", "silent",
            'printf "ICACHE\\n"', "continue", "end"]
        for name, start, end, deferred, _ in CASES:
            commands += [
                'printf "CASE %s\\n"' % name,
                "set $r0 = 0x%x" % start, "set $r1 = 0x%x" % end,
                "set $r4 = $saved_r4 | %d" % int(deferred),
                "set $lr = 0x%x" % disable, "set $pc = 0x%x" % clean, "continue"]
        commands += ["delete", "set $r4 = $saved_r4", "set $lr = $saved_lr",
                     'printf "CASE end\\n"', "continue"]
        image = Cpu("virt", "cortex-a15", 17, "mmu_v7_on")
        with tempfile.TemporaryDirectory(prefix="boot-clean-") as directory:
            gdb, console = q.run_gdb_console(cpu_image_args(image, directory), commands,
                                              timeout=60, cwd=directory)
        self.assertEqual(cs.cpu_image_reports(console).get("done"), 1, console + gdb)

        sections = re.split(r"^CASE (\w+)$", gdb, flags=re.M)
        seen = dict(zip(sections[1::2], sections[2::2]))
        for name, _, _, _, lines in CASES:
            with self.subTest(name):
                out = seen[name]
                cleaned = [int(a, 16) for a, last in re.findall(r"^LINE (0x\w+) (0x\w+)$", out, re.M)
                           if int(a, 16) <= int(last, 16)]
                self.assertEqual(cleaned, lines, out)
                self.assertEqual(out.count("ICACHE"), 1, out)


# (machine, RAM start, cache type register as QEMU models it, span, step);
# QEMU's -kernel loader puts the image 64 KB into RAM.
EVICTION = (
    ("mainstone", 0xa0000000, "PXA270: 32 KB data cache, 32-byte lines", 0x8000, 32),
    ("sx1", 0x10000000, "TI925T: 16 KB data cache, 16-byte lines", 0x4000, 16),
    ("collie", 0xc0000000, "SA-1110: reads 0, not the main ID", 0x400, 8),
)


class EvictionSpan(unittest.TestCase):
    def test_span_and_step(self):
        syms, read = cs.cpu_image_instruction("mmu_v4_clean", r"ldr\s+r2, \[r0\], r3")
        for machine, ram, what, span, step in EVICTION:
            with self.subTest(machine, cpu=what), tempfile.TemporaryDirectory(prefix="boot-evict-") as d:
                args = cpu_image_args(Cpu(machine, None, 0, "mmu_v4_on"), d)
                load = ram + 0x10000
                gdb, console = q.run_gdb_console(args, [
                    "break *0x%x" % (load + read), "continue",
                    'printf "EVICT 0x%x 0x%x 0x%x\\n", $r0, $r1, $r3', "delete", "continue"],
                    timeout=60, cwd=d)
                self.assertEqual(cs.cpu_image_reports(console).get("done"), 1, console + gdb)
                start, end, got_step = (int(v, 16) for v in
                                        re.search(r"^EVICT (0x\w+) (0x\w+) (0x\w+)$", gdb, re.M).groups())
                self.assertEqual(start, (load + syms["mmu_v4_clean"]) & ~63)
                self.assertEqual((end - start, got_step), (span, step))


if __name__ == "__main__":
    unittest.main(verbosity=2)
