# SPDX-License-Identifier: BSD-2-Clause
"""Helpers for the cache-control tests: the processor cache table and the code
as built, the test images of the cache code, and the boot page directory."""
import os
import re
import struct
import subprocess

import qemu_harness as q

TABLE_ROWS = 19
ROW_SIZE = 20
RETURN_INSN = 0xe1a0f00e  # mov pc, lr
PAGE_DIR_SIZE = 0x4000
SECTION = 0x100000
WINDOW_SECTIONS = 256
STRONGLY_ORDERED = 0xc12
RAM_ATTR_V7 = 0x0e
RAM_ATTR_PRE_V7 = 0x1e


def cpu_image_path():
    return os.path.join(q.IMAGE_DIR, "tests", "cpu_image", "cpu_image.bin")


def section_map_harness_path():
    return os.path.join(q.IMAGE_DIR, "tests", "cpu_image", "section_map_harness")


def read_image():
    with open(q.image_path(), "rb") as f:
        return f.read()


def payload_size(syms=None):
    """The kernel's decompressed size: the payload size word of the image."""
    syms = syms or q.symbols()
    return struct.unpack_from("<I", read_image(), syms["payload_size_word"])[0]


def cpu_image_elf():
    return cpu_image_path().replace(".bin", ".elf")


def cpu_image_instruction(routine, pattern):
    """(symbols of the test image, link address of the one instruction of
    routine whose disassembly matches pattern)."""
    syms = q.symbols(cpu_image_elf())
    start, size = q.symbol_sizes(cpu_image_elf())[routine]
    found = [a for a, text in disassemble(start, start + size, cpu_image_elf()) if re.match(pattern, text)]
    assert len(found) == 1, (routine, pattern, found)
    return syms, found[0]


def branch_target(address, word):
    """Target of an A32 B instruction (condition AL) at address, else None."""
    if word & 0xff000000 != 0xea000000:
        return None
    offset = word & 0xffffff
    if offset & 0x800000:
        offset -= 1 << 24
    return (address + 8 + (offset << 2)) & 0xffffffff


def cache_table(syms=None, data=None):
    """The processor cache table of the built image as a list of rows
    (id, mask, on, off, clean); entries are routine names or "return"."""
    syms = syms or q.symbols()
    data = data or read_image()
    names = {address: name for name, address in syms.items()}
    base = syms["processor_cache_table"]
    rows = []
    for i in range(TABLE_ROWS):
        at = base + i * ROW_SIZE
        words = struct.unpack_from("<5I", data, at)
        entries = []
        for k, word in enumerate(words[2:]):
            if word == RETURN_INSN:
                entries.append("return")
                continue
            target = branch_target(at + 8 + 4 * k, word)
            entries.append(names.get(target, "?%08x" % word))
        rows.append((words[0], words[1], *entries))
    return rows


def matching_row(rows, main_id):
    """The row the dispatcher picks: the first whose masked ID matches."""
    for index, (value, mask, *_) in enumerate(rows):
        if (main_id ^ value) & mask == 0:
            return index
    return None


def disassemble(start, stop, elf=None):
    """(address, mnemonic with operands) for each instruction in [start, stop)."""
    out = subprocess.run(
        [q.CROSS + "objdump", "-d", "--no-show-raw-insn",
         "--start-address=0x%x" % start, "--stop-address=0x%x" % stop, elf or q.image_elf()],
        check=True, capture_output=True, text=True, timeout=60).stdout
    code = []
    for line in out.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(\S.*?)\s*(?:;.*)?$", line)
        if m and not m.group(2).startswith("."):
            code.append((int(m.group(1), 16), m.group(2)))
    return code


def descriptor_model(kernel_address, attr, code_address):
    """The 4096 descriptors the boot page directory must hold: identity
    sections, the 256 MB window from the directory (aligned down to 256 KB)
    cacheable, the 1 MB holding the code's first byte (code_address) and the
    next cacheable, the rest strongly ordered (and execute-never on ARMv7)."""
    directory = (kernel_address - PAGE_DIR_SIZE) & ~(PAGE_DIR_SIZE - 1)
    window = directory & ~0x3ffff
    cacheable = set()
    if window + WINDOW_SECTIONS * SECTION < 1 << 32:  # else the end wraps: no window
        first = (window + SECTION - 1) // SECTION
        cacheable = {i for i in range(first, 4096) if i * SECTION < window + WINDOW_SECTIONS * SECTION}
    code = code_address >> 20
    cacheable |= {c for c in (code, code + 1) if c < 4096}
    return directory, [(i << 20) | (0xc00 | attr if i in cacheable else STRONGLY_ORDERED)
                       for i in range(4096)]


def cpu_image_reports(output):
    """The test image's "CPUTEST key=value" lines as a dict of integers."""
    return {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"^CPUTEST (\w+)=(0x[0-9a-f]+)\r?$", output, re.M)}
