#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Deterministic test-kernel filler that compresses like a kernel image:
runs of A32-looking instruction words, text, tables and zero runs."""
import struct
import sys

def main():
    out, size = sys.argv[1], int(sys.argv[2], 0)
    state = 0x2545F491
    words = []
    total = 0
    def rnd():
        nonlocal state
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        return state
    chunks = []
    while total < size:
        kind = rnd() % 4
        n = 64 + rnd() % 2048
        if kind == 0:    # instruction-like words: condition AL, a few opcodes
            data = b"".join(struct.pack("<I", 0xE0000000 | (rnd() & 0x0FFFFFFF) & 0xEFF0FFFF) for _ in range(n // 4))
        elif kind == 1:  # bl with varying targets, as the branch filter sees them
            data = b"".join(struct.pack("<I", 0xEB000000 | (rnd() & 0xFFFF)) for _ in range(n // 4))
        elif kind == 2:  # text
            data = bytes(0x20 + rnd() % 0x5f for _ in range(n))
        else:            # zeros
            data = bytes(n)
        chunks.append(data)
        total += len(data)
    blob = b"".join(chunks)[:size]
    with open(out, "wb") as f:
        f.write(blob)

if __name__ == "__main__":
    main()
