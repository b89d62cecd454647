# SPDX-License-Identifier: BSD-2-Clause
"""The older rows of the processor cache table on the processors QEMU
emulates: a small test image of the cache code (tests/cpu_image) turns the
caches on, cleans and turns them off on each, so every CP15 operation of the
row must exist there and an emulated MMU really walks the boot page
directory (a wrong map faults). The table row each main ID selects is read
from the built image, the values reported are checked per routine family,
and the directory written after the enable is compared descriptor by
descriptor, also with the image placed across a 1 MB boundary. The image
also maps a self-copy's code beyond the RAM window (two sections across a
1 MB boundary): only a CPUID-scheme processor with a VMSA gets them in its
directory, and with the caches deferred no processor does."""
import concurrent.futures
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import cache_support as cs
import qemu_harness as q

KERNEL_OFFSET = 0x100000
COPY_CODE_OFFSET, COPY_CODE_SIZE = 0xf0000, 0x20000  # from the window's end, as the image maps them
SCTLR_M, SCTLR_A, SCTLR_C, SCTLR_W, SCTLR_I, SCTLR_U, SCTLR_TRE = 1, 2, 4, 8, 1 << 12, 1 << 22, 1 << 28
SCTLR_CP15BEN = 1 << 5
V4_ON_BITS = 0x503d  # M, C, W, bits 4-5, I, RR


class Cpu:
    def __init__(self, machine, cpu, row, routine, vectors=False, sctlr_set=0, clean_clear=0,
                 boundary=None):
        self.machine, self.cpu, self.row, self.routine = machine, cpu, row, routine
        self.vectors = vectors          # RAM at 0: exceptions get reported
        self.sctlr_set = sctlr_set      # reset bits the machine model leaves out
        self.clean_clear = clean_clear  # bits cleared before the cleans
        self.boundary = boundary        # a 1 MB boundary to place the image across

    @property
    def name(self):
        return "%s/%s%s" % (self.machine, self.cpu or "default",
                            " across 0x%x" % self.boundary if self.boundary else "")

    def load_address(self):
        """None for QEMU's -kernel loader; else an address, off any 4 KB
        boundary, that puts the 1 MB boundary halfway between the image's
        first byte and build_section_map."""
        if self.boundary is None:
            return None
        syms = q.symbols(cs.cpu_image_elf())
        return self.boundary - ((syms["build_section_map"] - syms["cpu_image_start"]) // 2 & ~3)


CPUS = (
    Cpu("versatilepb", None, 5, "mmu_v4_on", vectors=True),            # ARM926EJ-S
    Cpu("versatilepb", None, 5, "mmu_v4_on", vectors=True, boundary=0x200000),
    Cpu("versatilepb", "arm1026", 15, "mmu_v4_on", vectors=True),      # ARMv5TEJ
    Cpu("versatilepb", "arm946", 4, "mpu_v4_on", vectors=True),        # protection unit
    Cpu("collie", None, 8, "mmu_v4_on"),                               # SA-1110
    Cpu("mainstone", None, 14, "mmu_v4_on"),                           # PXA270 (ARMv5TE)
    Cpu("sx1", None, 13, "mmu_v4_on"),                                 # TI925T (ARMv4T)
    Cpu("realview-eb", "arm1136", 16, "mmu_v6_on", vectors=True),      # ARM11, ARMv6 ID
    Cpu("realview-eb", "arm1176", 17, "mmu_v7_on", vectors=True),      # ARM11, CPUID scheme
    # Bits 4-6 read as one on the hardware; QEMU's model resets them to 0.
    Cpu("realview-eb-mpcore", None, 17, "mmu_v7_on", vectors=True, sctlr_set=0x70),
    Cpu("realview-eb", "cortex-a8", 17, "mmu_v7_on", vectors=True),
    Cpu("vexpress-a9", None, 17, "mmu_v7_on"),
    # CP15BEN cleared before the cleans: the ARMv7 clean must set it again.
    Cpu("virt", "cortex-a15", 17, "mmu_v7_on", clean_clear=SCTLR_CP15BEN),
    Cpu("virt", "cortex-a7", 17, "mmu_v7_on"),
    Cpu("realview-eb", "cortex-r5", 17, "mmu_v7_on", vectors=True),    # ARMv7 without a VMSA
)


def cpu_image_args(cpu, directory):
    """QEMU arguments for the test image, a copy with its parameter words
    set in directory (QEMU's -kernel loader places it 64 KB into RAM; with
    a boundary, the loader device places it and starts the processor
    there)."""
    image = os.path.join(directory, "cpu_image.bin")
    shutil.copyfile(cs.cpu_image_path(), image)
    with open(image, "r+b") as f:
        f.seek(4)
        f.write(struct.pack("<4I", KERNEL_OFFSET, int(cpu.vectors), cpu.sctlr_set, cpu.clean_clear))
    args = [q.QEMU, "-M", cpu.machine, "-nographic", "-semihosting", "-nic", "none",
            "-monitor", "none"]
    load = cpu.load_address()
    if load is None:
        args += ["-kernel", image]
    else:
        args += ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, load),
                 "-device", "loader,addr=0x%x,cpu-num=0" % load]
    if cpu.cpu:
        args[3:3] = ["-cpu", cpu.cpu]
    return args


def run_cpu_image(cpu, directory):
    """Runs the test image in directory; returns (exit status, console
    output, the page directory it wrote)."""
    proc = subprocess.run(cpu_image_args(cpu, directory), capture_output=True, text=True,
                          timeout=60, cwd=directory, stdin=subprocess.DEVNULL, errors="replace",
                          env=dict(os.environ, QEMU_AUDIO_DRV="none"))
    directory_dump = b""
    dump_path = os.path.join(directory, "pagedir.bin")
    if os.path.exists(dump_path):
        with open(dump_path, "rb") as f:
            directory_dump = f.read()
    return proc.returncode, proc.stdout + proc.stderr, directory_dump


class OlderRows(unittest.TestCase):
    def check(self, cpu, rows, status, output, dump):
        r = cs.cpu_image_reports(output)
        self.assertNotIn("exception", r, output)
        self.assertEqual(r.get("done"), 1, output)
        self.assertEqual(status, 0, output)
        self.assertEqual(cs.matching_row(rows, r["midr"]), cpu.row, hex(r["midr"]))
        self.assertEqual(rows[cpu.row][2], cpu.routine)

        # r4, r5, r7, r8 and sp survive every entry point; r6 a clean and a
        # disable (and an enable that builds no directory).
        self.assertEqual(r["enable_kept"] & 1, 1)
        self.assertEqual(r["clean_kept"], 3)
        self.assertEqual(r["disable_kept"], 3)
        self.assertEqual(r["map_kept"], 3)
        self.assertEqual(r["memory_ok"], 1)

        before, on, off = r["sctlr_before"], r["sctlr_on"], r["sctlr_off"]
        self.assertEqual(r["sctlr_cleaned"], on | (cpu.clean_clear & SCTLR_CP15BEN), hex(r["sctlr_cleaned"]))
        self.assertEqual(off & (SCTLR_M | SCTLR_C), 0, hex(off))
        self.assertEqual(off & SCTLR_I, on & SCTLR_I)  # the I-cache stays as it is
        image_start = r["kernel"] - KERNEL_OFFSET
        if cpu.routine == "mmu_v4_on":
            self.assertEqual(on, before | V4_ON_BITS)
            self.assertEqual(off, on & ~(SCTLR_M | SCTLR_C | SCTLR_W))
            self.check_directory(dump, r["kernel"], cs.RAM_ATTR_PRE_V7, image_start)
        elif cpu.routine == "mmu_v6_on":
            self.assertEqual(on, (before & ~SCTLR_A) | SCTLR_U | V4_ON_BITS)
            self.assertEqual(off, on & ~(SCTLR_M | SCTLR_C | SCTLR_W))
            self.check_directory(dump, r["kernel"], cs.RAM_ATTR_PRE_V7, image_start)
        elif cpu.routine == "mpu_v4_on":
            # QEMU's ARM946 keeps SCTLR.M at 0; the caches and write buffer do go on.
            self.assertEqual(on & (SCTLR_C | SCTLR_W | SCTLR_I), SCTLR_C | SCTLR_W | SCTLR_I)
            self.assertEqual(r["enable_kept"], 3)
        elif cpu.cpu == "cortex-r5":
            # No VMSA: caches on, M as found, no directory written (RAM starts zero).
            self.assertEqual(on & (SCTLR_C | SCTLR_I), SCTLR_C | SCTLR_I)
            self.assertEqual(on & SCTLR_M, before & SCTLR_M)
            self.assertEqual(r["enable_kept"], 3)
            self.assertEqual(dump, bytes(cs.PAGE_DIR_SIZE))
        else:
            wanted = SCTLR_M | SCTLR_C | SCTLR_I | SCTLR_U
            self.assertEqual(on & wanted, wanted, hex(on))
            self.assertEqual(on & (SCTLR_A | SCTLR_TRE), 0, hex(on))
            self.assertEqual(off, on & ~(SCTLR_M | SCTLR_C))  # W kept on ARMv7
            self.check_directory(dump, r["kernel"], cs.RAM_ATTR_V7, image_start, copy_code=True)

    def check_directory(self, dump, kernel, attr, code, copy_code=False):
        directory, expected = cs.descriptor_model(kernel, attr, code)
        if copy_code:
            start = (directory & ~0x3ffff) + cs.WINDOW_SECTIONS * cs.SECTION + COPY_CODE_OFFSET
            for i in range(start >> 20, (start + COPY_CODE_SIZE - 1 >> 20) + 1):
                expected[i] = (i << 20) | 0xc00 | attr
        self.assertEqual(len(dump), cs.PAGE_DIR_SIZE)
        actual = list(struct.unpack("<4096I", dump))
        wrong = [(i, hex(a), hex(e)) for i, (a, e) in enumerate(zip(actual, expected)) if a != e]
        self.assertEqual(wrong, [])

    def test_rows_on_emulated_processors(self):
        rows = cs.cache_table()
        with tempfile.TemporaryDirectory(prefix="boot-cpu-rows-") as top:
            with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
                futures = []
                for i, cpu in enumerate(CPUS):
                    directory = os.path.join(top, str(i))
                    os.mkdir(directory)
                    futures.append((cpu, pool.submit(run_cpu_image, cpu, directory)))
                for cpu, future in futures:
                    with self.subTest(cpu=cpu.name):
                        self.check(cpu, rows, *future.result())


if __name__ == "__main__":
    unittest.main(verbosity=2)
