#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The boot image's kernel payload, and the checks of what it is made from.

    make_payload.py --kernel KERNEL --out DIR (--bss-size N | --elf ELF) [--cut N] [--pad-to N]

writes DIR/payload.xz (XZ: check CRC32, ARM branch filter, LZMA2 with a
32 MiB dictionary), DIR/payload_size.inc (the decompressed size as four
bytes) and DIR/kernel_info.ld (the bss size for the extension table).
--cut N drops the stream's last N bytes: a damaged image for the tests.
--pad-to N appends zeros to the kernel up to N bytes: a large kernel for the
tests, whose own check covers only the bytes it was built with.

tools/wrap-kernel runs the same checks before it builds anything, so each
rule about a kernel and its bss lives here once.
"""
import argparse
import collections
import os
import re
import stat
import struct
import subprocess
import sys
from pathlib import Path


def xz_options(preset="9"):
    """The payload's xz settings; the benchmarks vary only the preset."""
    return ["--format=xz", "--check=crc32", "--arm", "--lzma2=preset=%s,dict=32MiB" % preset]


XZ_COMMAND = ["xz", *xz_options(), "--stdout"]
CONSTANTS = Path(__file__).resolve().parent.parent / "startup" / "boot_constants.h"

ELF_MAGIC = b"\x7fELF"
ELF_CLASS_32 = 1
ELF_DATA_LSB = 1
ELF_MACHINE_ARM = 40
ELF_HEADER = struct.Struct("<16sHHIIIIIHHHHHH")  # Elf32_Ehdr
SECTION_HEADER = struct.Struct("<IIIIIIIIII")    # Elf32_Shdr
Section = collections.namedtuple("Section", "name type flags addr offset size link info addralign entsize")
SHT_NOBITS = 8
SHF_ALLOC = 0x2


class InputError(Exception):
    """Bad input; the message is one line that names the problem."""


class UsageError(InputError):
    """A bad command line."""


def boot_constant(name):
    """A constant of startup/boot_constants.h, which the image's code shares."""
    match = re.search(r"^#define\s+%s\s+(0x[0-9a-fA-F]+|\d+)\b" % name, CONSTANTS.read_text(), re.M)
    return int(match.group(1), 0)


def open_regular(path, what):
    """Opens a regular file for reading; a message naming it when it cannot."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise InputError("%s '%s' is not a regular file" % (what, path))
        return open(path, "rb")
    except FileNotFoundError:
        raise InputError("%s '%s' does not exist" % (what, path)) from None
    except OSError as e:
        raise InputError("cannot read %s '%s': %s" % (what, path, e.strerror)) from None


def read_kernel(path):
    """The raw kernel image's bytes, read once so that the size word and the
    stream describe the same contents."""
    with open_regular(path, "kernel image") as f:
        try:
            data = f.read()
        except OSError as e:
            raise InputError("cannot read kernel image '%s': %s" % (path, e.strerror)) from None
    if not data:
        raise InputError("kernel image '%s' is empty" % path)
    if data.startswith(ELF_MAGIC):
        # The image would run the ELF header as code.
        raise InputError("kernel image '%s' is an ELF file: give its raw image (objcopy -O binary) as KERNEL "
                         "and the ELF file with --elf" % path)
    return data


def check_bss_options(bss_size, elf):
    """Exactly one source of the bss size: a number or the kernel's ELF file."""
    if bss_size is not None and elf is not None:
        raise UsageError("give either --bss-size or --elf, not both")
    if bss_size is None and elf is None:
        raise UsageError("give the kernel's bss size (--bss-size N) or its ELF file (--elf ELF)")


def parse_bss_size(text):
    if not re.fullmatch(r"0[xX][0-9a-fA-F]+|[0-9]+", text):
        raise InputError("bss size '%s' is not a decimal or 0x number" % text)
    return int(text, 0) if text[:2].lower() == "0x" else int(text, 10)


def elf_bss_size(path):
    """What a 32-bit little-endian ARM ELF file's kernel occupies past its raw
    image: the highest end of its allocated sections less the end of their
    contents, the last byte that objcopy -O binary writes. A gap before .bss
    counts, as the kernel's memory reaches across it."""
    what = "kernel ELF file"
    with open_regular(path, what) as f:
        try:
            header = f.read(ELF_HEADER.size)
            if header[:4] != ELF_MAGIC:
                raise InputError("%s '%s' is not an ELF file" % (what, path))
            if len(header) < ELF_HEADER.size:
                raise InputError("%s '%s' is cut short" % (what, path))
            if header[4] != ELF_CLASS_32 or header[5] != ELF_DATA_LSB or \
                    struct.unpack_from("<H", header, 18)[0] != ELF_MACHINE_ARM:
                raise InputError("%s '%s' is not a 32-bit little-endian ARM ELF file" % (what, path))
            fields = ELF_HEADER.unpack(header)
            offset, entry_size, count = fields[6], fields[11], fields[12]
            if offset and entry_size >= SECTION_HEADER.size and count == 0:
                # Extended numbering: section 0 holds the count.
                f.seek(offset)
                first = f.read(SECTION_HEADER.size)
                count = SECTION_HEADER.unpack(first)[5] if len(first) == SECTION_HEADER.size else 0
            if offset == 0 or entry_size < SECTION_HEADER.size or count == 0:
                raise InputError("%s '%s' has no section headers to read the bss size from" % (what, path))
            if offset + count * entry_size > os.fstat(f.fileno()).st_size:
                raise InputError("%s '%s' is cut short: its section headers lie beyond its end" % (what, path))
            f.seek(offset)
            table = f.read(count * entry_size)
        except OSError as e:
            raise InputError("cannot read %s '%s': %s" % (what, path, e.strerror)) from None
    return bss_span([Section._make(SECTION_HEADER.unpack_from(table, at))
                     for at in range(0, len(table), entry_size)])


def bss_span(sections):
    """The bytes from the end of the contents to the end of the allocated
    sections; empty sections take no memory."""
    allocated = [s for s in sections if s.flags & SHF_ALLOC and s.size]
    if not allocated:
        return 0
    end = max(s.addr + s.size for s in allocated)
    loaded = [s.addr + s.size for s in allocated if s.type != SHT_NOBITS]
    contents_end = max(loaded) if loaded else min(s.addr for s in allocated)
    return end - contents_end


def bss_size(bss_text, elf):
    """The bss size from whichever source check_bss_options accepted."""
    return parse_bss_size(bss_text) if bss_text is not None else elf_bss_size(elf)


def byte_count(count):
    return "%d byte%s" % (count, "" if count == 1 else "s")


def layout_limit():
    """The most bytes of kernel and bss together: the size word, the extension
    table and the kernel's placement are 32-bit, and the kernel lies the text
    offset above the start of RAM."""
    return 0xffffffff - boot_constant("BOOT_TEXT_OFFSET")


def check_fits(kernel_size, bss):
    if kernel_size + bss > layout_limit():
        raise InputError("kernel image of %s with %s of bss does not fit the 32-bit layout "
                         "(at most %s together)" % (byte_count(kernel_size), byte_count(bss),
                                                    byte_count(layout_limit())))


def write_atomically(path, data):
    """A build step that stops half-way leaves no file that looks finished."""
    part = path.with_name(path.name + ".part")
    part.write_bytes(data)
    os.replace(part, path)


def compress(kernel):
    """The kernel as one XZ stream."""
    result = subprocess.run(XZ_COMMAND, input=kernel, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError("xz failed: %s" % result.stderr.decode(errors="replace").strip())
    return result.stdout


def write_payload(out, kernel, bss, cut=0):
    """Writes the three payload files into the folder out; returns the
    stream's size."""
    stream = compress(kernel)
    if cut:
        stream = stream[:-cut]
    out.mkdir(parents=True, exist_ok=True)
    write_atomically(out / "payload.xz", stream)
    size_bytes = ", ".join("0x%02x" % b for b in struct.pack("<I", len(kernel)))
    write_atomically(out / "payload_size.inc", ("\t.byte\t%s\n" % size_bytes).encode())
    write_atomically(out / "kernel_info.ld", ("boot_kernel_bss_size = 0x%x;\n" % bss).encode())
    return len(stream)


def main():
    ap = argparse.ArgumentParser(description="Makes the boot image's kernel payload.")
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--out", required=True, type=Path)
    ap.add_argument("--bss-size")
    ap.add_argument("--elf")
    ap.add_argument("--cut", type=int, default=0)
    ap.add_argument("--pad-to", type=int, default=0)
    args = ap.parse_args()
    try:
        check_bss_options(args.bss_size, args.elf)
        kernel = read_kernel(args.kernel)
        kernel += bytes(max(args.pad_to - len(kernel), 0))
        bss = bss_size(args.bss_size, args.elf)
        check_fits(len(kernel), bss)
    except InputError as e:
        print("make_payload: %s" % e, file=sys.stderr)
        return 2 if isinstance(e, UsageError) else 1
    try:
        write_payload(args.out, kernel, bss, args.cut)
    except RuntimeError as e:
        print("make_payload: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
