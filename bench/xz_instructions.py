#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Instructions per decoded byte on 32-bit ARM: the image's XZ decoder against
liblzma, on the same payloads in one run.

Usage:
    bench/xz_instructions.py [--image-build DIR] [--host-build DIR] [--out DIR]
                             [--preset P] [--jobs N] [--symbols N]

Needs `tools/build image host`. The decoder driver (bench/xz_decode_driver.cpp)
is linked statically for armhf against the image build's own decoder (its
libraries and heap) and Debian's armhf liblzma.a, and runs under qemu-arm with
`-d in_asm,exec,nochain`; the log streams into guest_instruction_count, which
counts the instructions executed between the driver's two window marks, that
is the decode alone. libqemu_log_unflushed.so is preloaded into qemu-arm so
that the log is not flushed line by line. Nothing of the log is written to
disk. The payloads are made here from what is installed, and
compressed as the image's payload is (xz --check=crc32 --arm
--lzma2=preset=9,dict=32MiB; --preset changes the preset only):

    test kernel      the project's test kernel (build/image)
    armhf libraries  the shared libraries of libc6:armhf, in name order
    C headers        the first 8 MiB of the headers under /usr/include
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

from bench_payloads import armhf_libraries, c_headers, xz_options

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
CROSS = "arm-linux-gnueabihf-"
HEADER_BYTES = 8 << 20
RUN_TIMEOUT = 1800


def test_kernel(image_build):
    path = os.path.join(image_build, "tests", "kernel", "test_kernel.bin")
    if not os.path.isfile(path):
        sys.exit("xz_instructions: %s is missing: run tools/build image" % path)
    return open(path, "rb").read()


def make_payloads(image_build, out, preset):
    """(name, stream path, uncompressed size) for each payload."""
    sources = [("test kernel", lambda: test_kernel(image_build)),
               ("armhf libraries", armhf_libraries),
               ("C headers", lambda: c_headers(HEADER_BYTES))]
    payloads = []
    for name, make in sources:
        data = make()
        if len(data) < (1 << 20):
            sys.exit("xz_instructions: too little data for '%s' (is libc6:armhf installed?)" % name)
        path = os.path.join(out, name.replace(" ", "_") + ".xz")
        stream = subprocess.run(["xz"] + xz_options(preset) + ["--stdout"], input=data,
                                capture_output=True, check=True).stdout
        with open(path, "wb") as f:
            f.write(stream)
        payloads.append((name, path, len(data), len(stream)))
    return payloads


def build_driver(image_build, out):
    driver = os.path.join(out, "xz_decode_driver")
    # The image's own heap behind the decoder's heap hooks: an object of the
    # image build, as the image links it (decompress/CMakeLists.txt).
    libs = [os.path.join(image_build, "decompress", "libboot_decompress.a"),
            os.path.join(image_build, "xz", "libboot_xz.a"),
            os.path.join(image_build, "decompress", "CMakeFiles", "boot_heap.dir", "heap.cpp.o")]
    for lib in libs:
        if not os.path.isfile(lib):
            sys.exit("xz_instructions: %s is missing: run tools/build image" % lib)
    subprocess.run([CROSS + "g++", "-O2", "-std=c++20", "-static", "-I", TOP,
                    os.path.join(TOP, "bench", "xz_decode_driver.cpp")] + libs +
                   ["-l:liblzma.a", "-o", driver], check=True)
    symbols = subprocess.run([CROSS + "nm", driver], capture_output=True, text=True,
                             check=True).stdout
    marks = dict((m.group(2), m.group(1))
                 for m in re.finditer(r"^([0-9a-f]+) T (bench_window_\w+)$", symbols, re.M))
    return driver, marks["bench_window_open"], marks["bench_window_close"]


def count(driver, window, host_tools, decoder, stream, size, symbols):
    """Instructions of one decode and, when asked, its busiest functions."""
    env = dict(os.environ, LD_PRELOAD=os.path.join(host_tools, "libqemu_log_unflushed.so"))
    qemu = subprocess.Popen(["qemu-arm", "-U", "LD_PRELOAD", "-d", "in_asm,exec,nochain",
                             "-D", "/dev/stdout", driver, decoder, stream, str(size)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    counter = subprocess.run([os.path.join(host_tools, "guest_instruction_count"),
                              "--from", window[0], "--to", window[1], "--symbols", str(symbols)],
                             stdin=qemu.stdout, capture_output=True, text=True,
                             timeout=RUN_TIMEOUT)
    qemu.stdout.close()
    err = qemu.stderr.read().decode(errors="replace")
    if qemu.wait() != 0 or counter.returncode != 0:
        sys.exit("xz_instructions: %s on %s failed:\n%s%s" % (decoder, stream, err, counter.stderr))
    total = int(re.search(r"^instructions (\d+)$", counter.stdout, re.M).group(1))
    top = re.findall(r"^symbol (\d+) (\S+) (.*)$", counter.stdout, re.M)
    return total, top


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--image-build", default=os.path.join(TOP, "build", "image"))
    ap.add_argument("--host-build", default=os.path.join(TOP, "build", "host"))
    ap.add_argument("--out", default=os.path.join(TOP, "build", "bench-xz"),
                    help="where the driver and the compressed payloads go")
    ap.add_argument("--preset", default="9", help="xz preset of the payloads (the image's: 9)")
    ap.add_argument("--jobs", type=int, default=min(6, max(1, (os.cpu_count() or 2) // 2)))
    ap.add_argument("--symbols", type=int, default=0,
                    help="also list the N functions that ran the most instructions")
    args = ap.parse_args()

    host_tools = os.path.join(args.host_build, "bench")
    for tool in ("guest_instruction_count", "libqemu_log_unflushed.so"):
        if not os.path.isfile(os.path.join(host_tools, tool)):
            sys.exit("xz_instructions: %s is missing: run tools/build host" % tool)
    os.makedirs(args.out, exist_ok=True)
    driver, *window = build_driver(args.image_build, args.out)
    payloads = make_payloads(args.image_build, args.out, args.preset)

    runs = [(p, d) for p in payloads for d in ("image", "liblzma")]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {run: pool.submit(count, driver, window, host_tools, run[1], run[0][1],
                                    run[0][2], args.symbols) for run in runs}
        results = {run: f.result() for run, f in futures.items()}

    print("payloads: xz %s" % " ".join(xz_options(args.preset)))
    print("%-16s %11s %10s %12s %12s %7s" % ("payload", "bytes", "xz bytes", "image i/B",
                                             "liblzma i/B", "ratio"))
    for p in payloads:
        name, _, size, packed = p
        ours = results[(p, "image")][0] / size
        theirs = results[(p, "liblzma")][0] / size
        print("%-16s %11s %10s %12.1f %12.1f %7.3f" % (name, "{:,}".format(size),
                                                       "{:,}".format(packed), ours, theirs,
                                                       ours / theirs))
    if args.symbols:
        for p in payloads:
            for d in ("image", "liblzma"):
                total, top = results[(p, d)]
                print("\n%s, %s: %s instructions" % (p[0], d, "{:,}".format(total)))
                for n, share, name in top:
                    print("  %14s %7s  %s" % ("{:,}".format(int(n)), share, name))


if __name__ == "__main__":
    main()
