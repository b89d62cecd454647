# SPDX-License-Identifier: BSD-2-Clause
"""Payloads of the decoder benchmarks, made from what is installed, and the
image payload's xz settings, taken from image/make_payload.py."""
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "image"))
from make_payload import xz_options  # noqa: E402,F401 (image/ is on the path only from here)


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
