# SPDX-License-Identifier: BSD-2-Clause
"""Payloads of the decoder benchmarks, made from what is installed, and the
image payload's xz settings (image/make_payload.py)."""
import glob
import os
import subprocess


def xz_options(preset="9"):
    return ["--format=xz", "--check=crc32", "--arm", "--lzma2=preset=%s,dict=32MiB" % preset]


def armhf_libraries():
    """The shared libraries of libc6:armhf in name order: ARM code and data."""
    listed = subprocess.run(["dpkg", "-L", "libc6:armhf"], capture_output=True, text=True).stdout
    paths = sorted(p for p in listed.splitlines() if ".so" in p)
    return b"".join(open(p, "rb").read() for p in paths
                    if os.path.isfile(p) and not os.path.islink(p))


def c_headers(limit):
    """Text: the headers under /usr/include in path order, cut at limit bytes."""
    data = bytearray()
    for path in sorted(glob.glob("/usr/include/**/*.h", recursive=True)):
        if len(data) >= limit:
            break
        if os.path.isfile(path) and not os.path.islink(path):
            data += open(path, "rb").read()
    return bytes(data[:limit])
