# SPDX-License-Identifier: BSD-2-Clause
"""Full boots with the caches really on (the CPUID-scheme row, on virt with
Cortex-A15, Cortex-A7 and QEMU's ARMv8 "max" in AArch32; virt takes no
older processor): the kernel is entered with the MMU and data cache off and intact,
the boot page directory it finds below it is the flat map, and enable_caches
runs exactly once, early or at the join, as the placement decides.

Placements (RAM start comes from the tree handed over in r2):
- QEMU's -kernel loader: the kernel lies below the image: early, then a copy;
- image at RAM start: the kernel lies just above the test: deferred, copy;
- RAM start far above the image: early, no copy, the image's two code
  sections cacheable although outside the RAM window;
- image far above the kernel, beyond the RAM window: early, no copy, its
  two code sections cacheable on their own;
- the same with a 1 MB boundary inside the header, between the code's first
  byte and startup_reentry, between startup_reentry and build_section_map,
  and between build_section_map and the end of the code (word-aligned
  addresses, not 4 KB ones): the code sections start at the section of the
  code's first byte, so all the code that runs with the MMU on is executable;
- kernels long enough (the test kernel followed by zeros, wrapped by
  tools/wrap-kernel) that a self-copy made with the caches on lands at the
  end of the RAM window or beyond it, as with QEMU's loader and 1 GB: a copy
  whose code still lies in the window keeps the map as it is (its data lie
  beyond, uncached); one beyond has the sections of its code added, also
  when its code crosses a 1 MB boundary; one made with the caches deferred
  gets its two code sections from the enable at the join.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import cache_support as cs
import qemu_harness as q

CPUS = ("cortex-a15", "cortex-a7", "max")
TREE_ADDRESS = 0x5f000000
WRAP = os.path.join(q.SOURCE_DIR, "tools", "wrap-kernel")
KERNEL_ELF = os.path.join(q.IMAGE_DIR, "tests", "kernel", "boot_test_kernel.elf")
WRAP_TIMEOUT = 300
HEADER_EXT_TABLE_OFFSET = 0x38


def tree_with_memory(directory, name, base, size, memory):
    """QEMU's own virt tree with the memory node's range replaced."""
    source = q.decompile_dtb(q.dump_virt_dtb(directory, memory=memory))
    source, count = re.subn(r"(memory@40000000 \{\s*reg = )<[^>]*>",
                            r"\g<1><0x00 0x%x 0x00 0x%x>" % (base, size), source)
    assert count == 1, "no memory node in QEMU's tree"
    return q.compile_dts(source, os.path.join(directory, name))


def padded_kernel_image(directory, size):
    """The test kernel followed by zeros up to size bytes, wrapped by
    tools/wrap-kernel (the kernel's CRC covers only its own image, and its
    bss lands on the zeros)."""
    kernel = os.path.join(directory, "kernel-%d.bin" % size)
    shutil.copyfile(q.test_kernel_path(), kernel)
    os.truncate(kernel, size)  # sparse: the zeros take no disk
    image = os.path.join(directory, "boot-%d.img" % size)
    env = dict(os.environ, BOOT_BUILD_DIR=os.path.join(directory, "build"), TMPDIR=directory)
    subprocess.run([WRAP, kernel, image, "--elf", KERNEL_ELF], check=True, capture_output=True,
                   env=env, timeout=WRAP_TIMEOUT)
    os.unlink(kernel)
    return image


class Placement:
    def __init__(self, name, image_address=None, memory="512M", ram=None,
                 early=True, copies=False, code_sections=(), kernel_size=None):
        self.name = name
        self.image_address = image_address  # None: QEMU's -kernel loader
        self.memory = memory
        self.ram = ram                      # (base, size) of the tree's memory
        self.early = early
        self.copies = copies
        self.code_sections = code_sections
        self.kernel_size = kernel_size      # None: the image build's own kernel


BOUNDARY = 0x50100000  # beyond the RAM window of 0x40000000 + 256 MB


def across(first, second, code_sections):
    """The image beyond the RAM window, placed so that BOUNDARY falls halfway
    between the symbols first and second (any word-aligned address)."""
    def placement(syms):
        address = BOUNDARY - ((syms[first] + syms[second]) // 2 & ~3)
        return Placement("across_%s_%s" % (first.strip("_"), second), address, memory="1G",
                         ram=(0x40000000, 0x10000000), code_sections=code_sections)
    return placement


BELOW, ABOVE = (BOUNDARY - 0x100000, BOUNDARY), (BOUNDARY, BOUNDARY + 0x100000)
WINDOW_END = q.VIRT_RAM + 0x10000000  # the loader's RAM window

# Kernel sizes with QEMU's loader and 1 GB: the copy's code ends below the
# window's end (its data lie beyond), or the whole copy lies beyond it.
COPY_CODE_IN_WINDOW = 268300092
COPY_BEYOND_WINDOW = 268500092


def copy_code_across(boundary, code_sections):
    """QEMU's loader with 1 GB and a kernel that puts the 1 MB boundary
    halfway into the copy's code (from startup_reentry, rounded down to 32
    bytes, to the extension table)."""
    def placement(syms):
        source = syms["startup_reentry"] & ~31
        dest = boundary - ((syms["image_extension_table"] - source) // 2 & ~0xff)
        size = dest - (q.VIRT_RAM + 0x8000) - syms["boot_self_copy_margin"]
        return Placement("copy_code_across_0x%x" % boundary, memory="1G", copies=True,
                         code_sections=code_sections, kernel_size=size)
    return placement


PLACEMENTS = (
    Placement("qemu_loader", copies=True),
    Placement("at_ram_start", 0x40200000, ram=(0x40200000, 0x1fe00000), early=False, copies=True),
    Placement("ram_above_image", 0x40200000, ram=(0x44000000, 0x1b000000),
              code_sections=(0x40200000, 0x40300000)),
    Placement("image_above_window", 0x50100000, memory="1G", ram=(0x40000000, 0x10000000),
              code_sections=(0x50100000, 0x50200000)),
    across("image_header", "__text_start", ABOVE),
    across("__text_start", "startup_reentry", BELOW),
    across("startup_reentry", "build_section_map", BELOW),
    across("build_section_map", "image_extension_table", BELOW),
    Placement("copy_code_in_window", memory="1G", copies=True, kernel_size=COPY_CODE_IN_WINDOW),
    Placement("copy_beyond_window", memory="1G", copies=True, code_sections=(WINDOW_END,),
              kernel_size=COPY_BEYOND_WINDOW),
    copy_code_across(WINDOW_END + 0x100000, (WINDOW_END, WINDOW_END + 0x100000)),
    # The window of RAM from 0x40200000 ends at 0x50200000: the enable at the
    # join maps the copy's first code byte's section (0x502) and the next.
    Placement("deferred_copy_beyond_window", 0x40200000, memory="1G", ram=(0x40200000, 0x1fe00000),
              early=False, copies=True, code_sections=(0x50200000, 0x50300000),
              kernel_size=COPY_BEYOND_WINDOW),
)


class CachesOnBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.syms = q.symbols()
        cls.size = cs.payload_size(cls.syms)
        cls.placements = [p if isinstance(p, Placement) else p(cls.syms) for p in PLACEMENTS]
        cls.wraps = tempfile.TemporaryDirectory(prefix="boot-caches-kernels-")
        cls.addClassCleanup(cls.wraps.cleanup)
        sizes = sorted({p.kernel_size for p in cls.placements if p.kernel_size})
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            cls.images = dict(zip(sizes, pool.map(lambda size: padded_kernel_image(cls.wraps.name, size),
                                                  sizes)))
        for image in cls.images.values():
            # The image build's symbols hold for the wrapped code too.
            with open(image, "rb") as f:
                header = f.read(HEADER_EXT_TABLE_OFFSET + 4)
            assert int.from_bytes(header[HEADER_EXT_TABLE_OFFSET:], "little") == \
                cls.syms["image_extension_table"], image

    def kernel_address(self, placement):
        base = placement.ram[0] if placement.ram else q.VIRT_RAM
        return base + 0x8000

    def image(self, placement):
        return self.images[placement.kernel_size] if placement.kernel_size else q.image_path()

    def copy_base(self, placement):
        """Where the copy's link address 0 lies (the copy moves the image from
        startup_reentry, rounded down to 32 bytes, to a 256-byte boundary)."""
        size = placement.kernel_size or self.size
        dest = (self.kernel_address(placement) + size + self.syms["boot_self_copy_margin"]) & ~0xff
        return dest - (self.syms["startup_reentry"] & ~31)

    def boot(self, placement, cpu, directory):
        load = placement.image_address or q.VIRT_RAM + 0x10000
        args = q.virt_args(memory=placement.memory, cpu=cpu)
        if placement.image_address is None:
            args += ["-kernel", self.image(placement)]
        else:
            tree = tree_with_memory(directory, "tree.dtb", *placement.ram, placement.memory)
            args += q.loader_args(self.image(placement), load, tree, TREE_ADDRESS, 0x1234, directory)
        bases = [load] + ([self.copy_base(placement)] if placement.copies else [])
        commands = []
        for base in bases:
            commands += ["break *0x%x" % (base + self.syms["enable_caches"]), "commands", "silent",
                         'printf "ENABLE lr=0x%x\\n", $lr', "continue", "end"]
        commands.append("continue")
        gdb, console = q.run_gdb_console(args, commands, timeout=60)
        return load, bases, gdb, console

    def check(self, placement, cpu, load, bases, gdb, console):
        report = q.parse_report(console)
        self.assertEqual(report.get("verdict"), "pass", console)
        kernel = self.kernel_address(placement)
        self.assertEqual(int(report["entry"], 16), kernel)
        self.assertEqual(int(report["sctlr"], 16) & 0x5, 0)
        self.assertEqual(report.get("check_pagedir"), "ok", console)
        self.assertEqual(int(report["pagedir"], 16), (kernel - 0x4000) & ~0x3fff)
        code = tuple(int(v, 16) for k, v in re.findall(r"^KTEST (pagedir_code_section)=(\S+)", console, re.M))
        self.assertEqual(code, placement.code_sections, console)

        calls = [int(v, 16) for v in re.findall(r"ENABLE lr=(0x[0-9a-f]+)", gdb)]
        self.assertEqual(len(calls), 1, gdb)
        # lr: the return address, after the call (the early call is the last
        # instruction before startup_reentry).
        early = range(load + self.syms["boot_entry"] + 4, load + self.syms["startup_reentry"] + 1)
        running = bases[-1]  # the copy, when there is one
        join = range(running + self.syms["startup_join"] + 4, running + self.syms["startup_addresses"] + 1)
        self.assertIn(calls[0], early if placement.early else join)

    def test_placements(self):
        with tempfile.TemporaryDirectory(prefix="boot-caches-") as top:
            cases = []
            with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                for cpu in CPUS:
                    for placement in self.placements:
                        directory = os.path.join(top, "%s-%s" % (cpu, placement.name))
                        os.mkdir(directory)
                        cases.append((placement, cpu, pool.submit(self.boot, placement, cpu, directory)))
            for placement, cpu, future in cases:
                with self.subTest(cpu=cpu, placement=placement.name):
                    self.check(placement, cpu, *future.result())


if __name__ == "__main__":
    unittest.main(verbosity=2)
