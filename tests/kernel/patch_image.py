#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the test kernel's size and CRC-32 (over the image with the CRC word
zero) into its header."""
import struct
import sys
import zlib

CRC_OFFSET, SIZE_OFFSET = 8, 12

def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    if data[4:8] != b"KTST":
        sys.exit("patch_image: %s is not the test kernel" % path)
    struct.pack_into("<II", data, CRC_OFFSET, 0, len(data))
    struct.pack_into("<I", data, CRC_OFFSET, zlib.crc32(bytes(data)) & 0xFFFFFFFF)
    open(path, "wb").write(bytes(data))

if __name__ == "__main__":
    main()
