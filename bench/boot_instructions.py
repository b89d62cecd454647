#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Boot cost of the image: guest instructions from reset to the kernel's
first instruction, and the image's size without its payload.

Usage:
    bench/boot_instructions.py [IMAGE] [--tool BOOT_IMAGEINFO] [--runs N]

With no IMAGE two boots are measured: build/image/image/boot.img, whose
payload is the test kernel, and an image made here around the same kernel
with its filler replaced by real ARM code (the shared libraries of
libc6:armhf), wrapped by tools/wrap-kernel. The test kernel's own filler
compresses much worse than code (to about 0.59 of its size, ARM code to
about 0.26), so the first boot is dominated by literals and the second is
closer to a real kernel's. The tool defaults to build/host/tools/boot_imageinfo
(tools/build image host).

The image boots by the classic entry in QEMU with -icount shift=4,sleep=off:
each guest instruction advances the virtual clock by 16 ns, one tick of the
virt board's 62.5 MHz generic timer, so the virtual counter that the test
kernel reads at entry ("KTEST counter_high/counter_low") counts the guest
instructions since reset. The test kernel runs 5 instructions before it
reads the counter; they are taken off.

Sizes come from boot_imageinfo, which finds the payload from the file
alone: the bytes before the payload and the file size without the payload
stream and its size word.
"""
import argparse
import os
import re
import subprocess
import sys

from bench_payloads import armhf_libraries

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
KERNEL_INSTRUCTIONS_BEFORE_READ = 5  # b, adr, ldr, add, stmia before mrrc in kernel_entry
BOOT_TIMEOUT = 120
REFERENCE_BYTES_BEFORE_PAYLOAD = 0xDA8E


def count_instructions(image):
    cmd = ["qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "512M", "-nographic",
           "-semihosting", "-nic", "none", "-icount", "shift=4,sleep=off", "-kernel", image]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=BOOT_TIMEOUT,
                         stdin=subprocess.DEVNULL).stdout
    report = dict(re.findall(r"^KTEST (\S+)=(\S+)", out, re.M))
    if report.get("verdict") != "pass" or "counter_low" not in report:
        sys.exit("boot_instructions: the test kernel did not report a passing boot:\n" + out)
    counter = (int(report["counter_high"], 16) << 32) | int(report["counter_low"], 16)
    return counter - KERNEL_INSTRUCTIONS_BEFORE_READ


def layout_sizes(tool, image):
    result = subprocess.run([tool, image], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        sys.exit("boot_imageinfo failed on %s:\n%s" % (image, result.stderr))
    return {m.group(1): int(m.group(2), 16)
            for m in re.finditer(r"^\s+\S+\s+(\S+)\s+0x([0-9a-f]+)", result.stdout, re.M)}


def section(elf, name):
    """File offset and size of an ELF section of the test kernel (linked at 0,
    so its offset in the raw image is its address)."""
    out = subprocess.run(["arm-linux-gnueabihf-readelf", "-S", "-W", elf], capture_output=True,
                         text=True, check=True).stdout
    m = re.search(r"\]\s+%s\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)" % re.escape(name), out)
    if not m:
        sys.exit("boot_instructions: no section %s in %s" % (name, elf))
    return int(m.group(1), 16), int(m.group(2), 16)


def arm_code_image(out_dir):
    """The test kernel with ARM code as filler, wrapped into a boot image."""
    kernel_dir = os.path.join(TOP, "build", "image", "tests", "kernel")
    elf = os.path.join(kernel_dir, "boot_test_kernel.elf")
    kernel = bytearray(open(os.path.join(kernel_dir, "test_kernel.bin"), "rb").read())
    start, size = section(elf, ".filler")
    code = armhf_libraries()
    if len(code) < size:
        sys.exit("boot_instructions: %d bytes of armhf libraries for %d bytes of filler "
                 "(is libc6:armhf installed?)" % (len(code), size))
    kernel[start:start + size] = code[:size]
    os.makedirs(out_dir, exist_ok=True)
    kernel_path = os.path.join(out_dir, "arm_code_kernel.bin")
    with open(kernel_path, "wb") as f:
        f.write(kernel)
    subprocess.run([sys.executable, os.path.join(TOP, "tests", "kernel", "patch_image.py"),
                    kernel_path], check=True)
    image = os.path.join(out_dir, "arm_code_boot.img")
    subprocess.run([os.path.join(TOP, "tools", "wrap-kernel"), kernel_path, image, "--elf", elf],
                   check=True, stdout=subprocess.DEVNULL)
    return image


def report(tool, image, runs):
    counts = [count_instructions(image) for _ in range(runs)]
    sizes = layout_sizes(tool, image)
    before = sizes["derived.bytes_before_payload"]
    print("image                        %s" % image)
    print("instructions reset to kernel %s" % ", ".join("{:,}".format(c) for c in counts))
    print("file size                    {:,} bytes".format(sizes["derived.file_size"]))
    print("payload stream               {:,} bytes".format(sizes["payload.stream_size"]))
    print("size without payload         {:,} bytes (file minus stream and size word)".format(
        sizes["derived.size_without_payload"]))
    print("bytes before the payload     {:,} ({:#x}; reference {:,} = {:#x}, {:+,})".format(
        before, before, REFERENCE_BYTES_BEFORE_PAYLOAD, REFERENCE_BYTES_BEFORE_PAYLOAD,
        before - REFERENCE_BYTES_BEFORE_PAYLOAD))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("image", nargs="?")
    ap.add_argument("--tool", default=os.path.join(TOP, "build", "host", "tools", "boot_imageinfo"))
    ap.add_argument("--runs", type=int, default=1)
    args = ap.parse_args()

    if args.image:
        report(args.tool, args.image, args.runs)
        return
    report(args.tool, os.path.join(TOP, "build", "image", "image", "boot.img"), args.runs)
    print()
    report(args.tool, arm_code_image(os.path.join(TOP, "build", "bench-boot")), args.runs)


if __name__ == "__main__":
    main()
