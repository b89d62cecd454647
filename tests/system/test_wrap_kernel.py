#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""tools/wrap-kernel as a user meets it.

- bad input is refused before anything is built: one line, exit 1 (2 for a
  bad command line), no build tree, OUTPUT and its folder as they were;
- two wraps at once, from a fresh tree and another current directory, both
  succeed and both images boot (classic entry and Debian's UEFI firmware);
  the summary's figures are the ones boot_imageinfo reads back, and the test
  kernel wraps into the image build's own bytes;
- a wrap stopped by a signal leaves OUTPUT as it was and no temporary files.

Environment: BOOT_IMAGE_DIR (image build), BOOT_HOST_DIR (host build with
tools/boot_imageinfo), BOOT_SOURCE_DIR (the tree, for tools/wrap-kernel).
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import qemu_harness as q

WRAP = os.path.join(q.SOURCE_DIR, "tools", "wrap-kernel")
PATCH_KERNEL = os.path.join(q.SOURCE_DIR, "tests", "kernel", "patch_image.py")
KERNEL_BIN = q.test_kernel_path()
KERNEL_ELF = os.path.join(q.IMAGE_DIR, "tests", "kernel", "boot_test_kernel.elf")
WRAP_TIMEOUT = 300
BOOT_TIMEOUT = 120
LAYOUT_LIMIT = 0xFFFFFFFF - 0x8000  # kernel and bss together, below 4 GB with the text offset
EARLIER = b"earlier image"

SUMMARY = re.compile(
    r"wrap-kernel: wrote (?P<output>.+) \((?P<file>\d+) bytes\)\n"
    r"  kernel +(?P<kernel>\d+) bytes\n"
    r"  bss +(?P<bss>\d+) bytes\n"
    r"  payload +(?P<payload>\d+) bytes, (?P<ratio>[\d.]+)% of the kernel\n"
    r"  wrapper +(?P<wrapper>\d+) bytes before the payload\n\Z")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def wrap_env(tmp):
    """A build folder and a temporary folder of the test's own."""
    env = dict(os.environ, BOOT_BUILD_DIR=os.path.join(tmp, "build"), TMPDIR=os.path.join(tmp, "tmp"))
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env


def patched_elf(path, source, changes):
    """A copy of the kernel's ELF file with bytes changed: {offset: bytes}."""
    data = bytearray(read(source))
    for offset, value in changes.items():
        data[offset:offset + len(value)] = value
    write(path, data)


def bss_header_offset(elf):
    """File offset of the .bss section header's sh_size."""
    data = read(elf)
    shoff, = struct.unpack_from("<I", data, 32)
    entsize, count, strndx = struct.unpack_from("<HHH", data, 46)
    names = struct.unpack_from("<10I", data, shoff + strndx * entsize)[4]
    for i in range(count):
        header = shoff + i * entsize
        name = struct.unpack_from("<I", data, header)[0]
        if data[names + name:names + name + 5] == b".bss\0":
            return header + 20
    raise AssertionError("no .bss in " + elf)


class WrapKernelInput(unittest.TestCase):
    """Each row: arguments, exit status, the one line on stderr."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wrap-input-")
        d = cls.tmp
        shutil.copyfile(KERNEL_BIN, os.path.join(d, "kernel.bin"))
        shutil.copyfile(KERNEL_ELF, os.path.join(d, "kernel.elf"))
        write(os.path.join(d, "empty.bin"), b"")
        os.mkdir(os.path.join(d, "folder"))
        os.mkfifo(os.path.join(d, "fifo"))
        write(os.path.join(d, "short.elf"), read(KERNEL_ELF)[:100])
        patched_elf(os.path.join(d, "elf64.elf"), KERNEL_ELF, {4: b"\x02"})
        patched_elf(os.path.join(d, "x86.elf"), KERNEL_ELF, {18: struct.pack("<H", 3)})
        patched_elf(os.path.join(d, "big-endian.elf"), KERNEL_ELF, {5: b"\x02"})
        patched_elf(os.path.join(d, "no-sections.elf"), KERNEL_ELF, {32: bytes(4)})
        # No count in the header: section 0's size gives it, here far more
        # headers than the file holds.
        shoff = struct.unpack_from("<I", read(KERNEL_ELF), 32)[0]
        patched_elf(os.path.join(d, "many-sections.elf"), KERNEL_ELF,
                    {48: bytes(2), shoff + 20: struct.pack("<I", 0xFFFFFFFF)})
        patched_elf(os.path.join(d, "huge-bss.elf"), KERNEL_ELF,
                    {bss_header_offset(KERNEL_ELF): struct.pack("<I", 0xFFFFF000)})
        locked = os.path.join(d, "locked")
        os.mkdir(locked)
        write(os.path.join(locked, "kernel.bin"), read(KERNEL_BIN))
        os.chmod(os.path.join(locked, "kernel.bin"), 0)
        os.chmod(locked, 0o555)

    @classmethod
    def tearDownClass(cls):
        os.chmod(os.path.join(cls.tmp, "locked"), 0o755)
        shutil.rmtree(cls.tmp)

    def test_bad_input(self):
        size = os.path.getsize(KERNEL_BIN)
        elf = ["--elf", "kernel.elf"]
        unprivileged = os.geteuid() != 0  # root reads and writes through any mode

        def does_not_fit(bss):
            return ("kernel image of %d bytes with %d bytes of bss does not fit the 32-bit layout "
                    "(at most %d bytes together)" % (size, bss, LAYOUT_LIMIT))
        rows = [
            # The command line.
            ([], 2, "missing KERNEL and OUTPUT (try --help)"),
            (["kernel.bin"], 2, "missing OUTPUT (try --help)"),
            (["kernel.bin", "out.img", "more.img"] + elf, 2, "unexpected argument 'more.img' (try --help)"),
            (["kernel.bin", "out.img", "--bss"], 2, "unknown option '--bss' (try --help)"),
            (["kernel.bin", "out.img", "--bss-size"], 2, "--bss-size needs a value (try --help)"),
            (["kernel.bin", "out.img", "--bss-size", "1", "--bss-size=2"], 2, "--bss-size given twice"),
            (["kernel.bin", "out.img"], 2, "give the kernel's bss size (--bss-size N) or its ELF file (--elf ELF)"),
            (["kernel.bin", "out.img", "--bss-size", "0"] + elf, 2, "give either --bss-size or --elf, not both"),
            # The kernel.
            (["missing.bin", "out.img", "--bss-size", "0"], 1, "kernel image 'missing.bin' does not exist"),
            (["empty.bin", "out.img", "--bss-size", "0"], 1, "kernel image 'empty.bin' is empty"),
            (["folder", "out.img", "--bss-size", "0"], 1, "kernel image 'folder' is not a regular file"),
            (["fifo", "out.img", "--bss-size", "0"], 1, "kernel image 'fifo' is not a regular file"),
            (["locked/kernel.bin", "out.img", "--bss-size", "0"], 1,
             "cannot read kernel image 'locked/kernel.bin': Permission denied", unprivileged),
            # The bss size.
            (["kernel.bin", "out.img", "--bss-size", "12kb"], 1, "bss size '12kb' is not a decimal or 0x number"),
            (["kernel.bin", "out.img", "--bss-size", "-1"], 1, "bss size '-1' is not a decimal or 0x number"),
            (["kernel.bin", "out.img", "--bss-size="], 1, "bss size '' is not a decimal or 0x number"),
            (["kernel.bin", "out.img", "--bss-size", "0x"], 1, "bss size '0x' is not a decimal or 0x number"),
            (["kernel.bin", "out.img", "--bss-size", str(LAYOUT_LIMIT - size + 1)], 1,
             does_not_fit(LAYOUT_LIMIT - size + 1)),
            (["kernel.bin", "out.img", "--bss-size", "0x100000000"], 1, does_not_fit(1 << 32)),
            # The kernel's ELF file.
            (["kernel.bin", "out.img", "--elf", "missing.elf"], 1, "kernel ELF file 'missing.elf' does not exist"),
            (["kernel.bin", "out.img", "--elf", "kernel.bin"], 1, "kernel ELF file 'kernel.bin' is not an ELF file"),
            (["kernel.bin", "out.img", "--elf", "short.elf"], 1,
             "kernel ELF file 'short.elf' is cut short: its section headers lie beyond its end"),
            (["kernel.bin", "out.img", "--elf", "many-sections.elf"], 1,
             "kernel ELF file 'many-sections.elf' is cut short: its section headers lie beyond its end"),
            (["kernel.bin", "out.img", "--elf", "elf64.elf"], 1,
             "kernel ELF file 'elf64.elf' is not a 32-bit little-endian ARM ELF file"),
            (["kernel.bin", "out.img", "--elf", "x86.elf"], 1,
             "kernel ELF file 'x86.elf' is not a 32-bit little-endian ARM ELF file"),
            (["kernel.bin", "out.img", "--elf", "big-endian.elf"], 1,
             "kernel ELF file 'big-endian.elf' is not a 32-bit little-endian ARM ELF file"),
            (["kernel.bin", "out.img", "--elf", "no-sections.elf"], 1,
             "kernel ELF file 'no-sections.elf' has no section headers to read the bss size from"),
            (["kernel.bin", "out.img", "--elf", "huge-bss.elf"], 1, does_not_fit(0xFFFFF000)),
            # OUTPUT.
            (["kernel.bin", "nowhere/out.img"] + elf, 1,
             "folder 'nowhere' of OUTPUT 'nowhere/out.img' does not exist"),
            (["kernel.bin", "kernel.elf/out.img"] + elf, 1,
             "'kernel.elf' of OUTPUT 'kernel.elf/out.img' is not a folder"),
            (["kernel.bin", ""] + elf, 1, "OUTPUT is an empty name"),
            (["kernel.bin", "folder"] + elf, 1, "OUTPUT 'folder' names a folder, not a file"),
            (["kernel.bin", "new/"] + elf, 1, "OUTPUT 'new/' names a folder, not a file"),
            (["kernel.bin", "kernel.bin"] + elf, 1, "OUTPUT 'kernel.bin' is the kernel image itself"),
            (["kernel.bin", "./kernel.elf"] + elf, 1, "OUTPUT './kernel.elf' is the kernel ELF file itself"),
            (["kernel.bin", "locked/out.img"] + elf, 1, "cannot write to folder 'locked' of OUTPUT 'locked/out.img'",
             unprivileged),
        ]
        for args, status, message, *runs in rows:
            with self.subTest(args=args):
                if runs and not runs[0]:
                    self.skipTest("root reads and writes through any mode")
                self.assert_refused(args, status, "wrap-kernel: " + message + "\n")

    def assert_refused(self, args, status, stderr):
        out = os.path.join(self.tmp, "out.img")
        write(out, EARLIER)
        before = sorted(os.listdir(self.tmp))
        with tempfile.TemporaryDirectory() as tmp:
            env = wrap_env(tmp)
            result = subprocess.run([WRAP] + args, cwd=self.tmp, env=env, capture_output=True, text=True,
                                    timeout=WRAP_TIMEOUT)
            self.assertEqual((result.returncode, result.stderr, result.stdout), (status, stderr, ""))
            self.assertFalse(os.path.exists(env["BOOT_BUILD_DIR"]), "a build tree was made")
            self.assertEqual(os.listdir(env["TMPDIR"]), [])
        self.assertEqual(sorted(os.listdir(self.tmp)), before)
        self.assertEqual(read(out), EARLIER)


class WrapKernelInParallel(unittest.TestCase):
    """Two wraps at once on a fresh build tree: the test kernel with its ELF
    file and a kernel of other contents with a bss size."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wrap-parallel-")
        cls.env = wrap_env(cls.tmp)
        work = os.path.join(cls.tmp, "work")
        os.mkdir(work)
        shutil.copyfile(KERNEL_BIN, os.path.join(work, "test.bin"))
        shutil.copyfile(KERNEL_ELF, os.path.join(work, "test.elf"))
        # Other filler contents, the header's CRC made again: a kernel that
        # still checks itself when it runs.
        other = bytearray(read(KERNEL_BIN))
        other[0x100000:0x110000] = os.urandom(0x10000)
        cls.other = os.path.join(work, "other.bin")
        write(cls.other, other)
        subprocess.run(["python3", PATCH_KERNEL, cls.other], check=True, timeout=60)
        # Relative names, from a current directory away from the tree.
        wraps = [(["test.bin", "test.img", "--elf", "test.elf"]),
                 (["other.bin", "out/other.img", "--bss-size", "0x10000"])]
        os.mkdir(os.path.join(work, "out"))
        procs = [subprocess.Popen([WRAP] + args, cwd=work, env=cls.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True) for args in wraps]
        cls.results = []
        for p in procs:
            stdout, stderr = p.communicate(timeout=WRAP_TIMEOUT)
            cls.results.append((p.returncode, stdout, stderr))
        cls.images = [os.path.join(work, "test.img"), os.path.join(work, "out", "other.img")]
        cls.work = work

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_both_succeed_with_a_summary_of_what_the_file_holds(self):
        for (status, stdout, stderr), image in zip(self.results, self.images):
            with self.subTest(image=image):
                self.assertEqual((status, stderr), (0, ""))
                summary = SUMMARY.match(stdout)
                self.assertTrue(summary, stdout)
                rc, values, failures = q.imageinfo(image)
                self.assertEqual((rc, failures), (0, []))
                figures = {k: int(v) for k, v in summary.groupdict().items() if k not in ("output", "ratio")}
                self.assertEqual(figures, {
                    "file": values["derived.file_size"],
                    "kernel": values["payload.size_word"],
                    "bss": values["ext.kernel_bss_size"],
                    "payload": values["payload.stream_size"],
                    "wrapper": values["derived.bytes_before_payload"],
                })
                self.assertEqual(values["payload.uncompressed_size"], values["payload.size_word"])
                self.assertEqual(summary["ratio"], "%.1f" % (100 * figures["payload"] / figures["kernel"]))
        self.assertEqual(SUMMARY.match(self.results[1][1])["output"], "out/other.img")
        self.assertEqual(q.imageinfo(self.images[1])[1]["ext.kernel_bss_size"], 0x10000)
        self.assertEqual(q.imageinfo(self.images[1])[1]["payload.size_word"], os.path.getsize(self.other))

    def test_test_kernel_wraps_into_the_image_builds_bytes(self):
        self.assertTrue(read(self.images[0]) == read(q.image_path()), "the wrapped test kernel differs from boot.img")

    def test_one_shared_tree_and_no_temporary_files(self):
        self.assertEqual(os.listdir(self.env["BOOT_BUILD_DIR"]), ["wrapper"])
        self.assertEqual(os.listdir(self.env["TMPDIR"]), [])
        self.assertEqual(sorted(os.listdir(self.work)), ["other.bin", "out", "test.bin", "test.elf", "test.img"])
        self.assertEqual(os.listdir(os.path.join(self.work, "out")), ["other.img"])

    def test_another_wrap_builds_nothing_again(self):
        out = os.path.join(self.tmp, "again.img")
        result = subprocess.run([WRAP, KERNEL_BIN, out, "--bss-size", "0", "--verbose"], env=self.env,
                                capture_output=True, text=True, timeout=WRAP_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertIn("ninja: no work to do.", result.stdout + result.stderr)
        self.assertNotIn("Building", result.stdout + result.stderr)

    def test_classic_boot(self):
        _, output = q.run(q.virt_args() + ["-kernel", self.images[0]], BOOT_TIMEOUT)
        report = q.parse_report(output)
        self.assertEqual((report.get("verdict"), report.get("check_crc")), ("pass", "ok"), output[-3000:])

    def test_uefi_boot(self):
        with tempfile.TemporaryDirectory() as tmp:
            _, output = q.run(q.aavmf_args(tmp, "console=ttyAMA0", image=self.images[1]), BOOT_TIMEOUT)
        report = q.parse_report(output)
        self.assertEqual((report.get("verdict"), report.get("check_crc")), ("pass", "ok"), output[-3000:])
        self.assertEqual(int(report["size"], 16), os.path.getsize(self.other))


class WrapKernelStopped(unittest.TestCase):
    def test_signal_leaves_output_and_no_temporary_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = wrap_env(tmp)
            out = os.path.join(tmp, "out.img")
            write(out, EARLIER)
            proc = subprocess.Popen([WRAP, KERNEL_BIN, out, "--elf", KERNEL_ELF], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Stop it once its payload is made: from there on it builds and links.
            deadline = time.monotonic() + WRAP_TIMEOUT
            while not any(os.path.exists(os.path.join(env["TMPDIR"], d, "payload.xz"))
                          for d in os.listdir(env["TMPDIR"])):
                self.assertIsNone(proc.poll(), "the wrap ended before it was stopped")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(WRAP_TIMEOUT), 128 + signal.SIGTERM)
            self.assertEqual(os.listdir(env["TMPDIR"]), [])
            self.assertEqual(set(os.listdir(tmp)) - {"build"}, {"out.img", "tmp"})
            self.assertEqual(read(out), EARLIER)


if __name__ == "__main__":
    unittest.main(verbosity=2)
