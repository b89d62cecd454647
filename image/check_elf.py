#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Build check of the linked boot image.

- The code must not use VFP/NEON or hardware divide: the classic entry runs
  with the FPU off, and -march=armv7-a has no divide instructions.
- Nothing may hold an absolute address that the load would have to relocate:
  only the header, the extension table, the start-up path's address table
  and the global offset table (corrected at start-up) carry link addresses.
- The file must be exactly the header's end address long.
"""
import argparse
import re
import subprocess
import sys

ALLOWED_ABS_OBJECTS = ("startup_addresses", "self_copy_margin", "image_extension_table")
FORBIDDEN = re.compile(r"^\s*[0-9a-f]+:\s+(?:[0-9a-f]{4,8}\s+){1,2}\s*(v[a-z0-9.]+|udiv|sdiv)\b")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def symbols(readelf, elf):
    table = {}
    for line in run(readelf, "-s", "-W", elf).splitlines():
        parts = line.split()
        if len(parts) >= 8 and parts[0].endswith(":"):
            try:
                table.setdefault(parts[7], (int(parts[1], 16), int(parts[2], 0)))
            except ValueError:
                pass
    return table


def sections(readelf, elf):
    out = {}
    for line in run(readelf, "-S", "-W", elf).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            out[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    return out


def check_instructions(objdump, elf, syms):
    start = syms["__text_start"][0]
    stop = syms["image_extension_table"][0]
    listing = run(objdump, "-d", "--start-address=%#x" % start, "--stop-address=%#x" % stop, elf)
    bad = [line.strip() for line in listing.splitlines() if FORBIDDEN.match(line)]
    return ["forbidden instruction: " + b for b in bad[:20]]


def check_relocations(readelf, elf, syms, secs):
    allowed = []
    for name in ALLOWED_ABS_OBJECTS:
        value, size = syms[name]
        allowed.append((value, value + max(size, 4)))
    head = secs.get(".head")
    if head:
        allowed.append((head[0], head[0] + head[1]))
    got = (syms["__got_start"][0], syms["__got_end"][0])
    errors = []
    for line in run(readelf, "-r", "-W", elf).splitlines():
        parts = line.split()
        if len(parts) < 3 or parts[2] not in ("R_ARM_ABS32", "R_ARM_TARGET1"):
            continue
        where = int(parts[0], 16)
        if any(lo <= where < hi for lo, hi in allowed) or got[0] <= where < got[1]:
            continue
        errors.append("absolute address stored at %#x (%s)" % (where, " ".join(parts[4:])))
    return errors[:20]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--readelf", required=True)
    ap.add_argument("elf")
    ap.add_argument("image")
    args = ap.parse_args()
    syms = symbols(args.readelf, args.elf)
    secs = sections(args.readelf, args.elf)
    errors = check_instructions(args.objdump, args.elf, syms)
    errors += check_relocations(args.readelf, args.elf, syms, secs)
    for bad in (".dynamic", ".rel.dyn", ".interp", ".init_array"):
        if bad in secs and secs[bad][1]:
            errors.append("unexpected section " + bad)
    with open(args.image, "rb") as f:
        size = len(f.read())
    if size != syms["__data_file_end"][0]:
        errors.append("file is %#x bytes, the header says %#x" % (size, syms["__data_file_end"][0]))
    for e in errors:
        print("check_elf: " + e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
