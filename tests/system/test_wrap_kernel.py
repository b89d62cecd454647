#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""tools/wrap-kernel as a user meets it.

- bad input is refused before anything is built: one line, exit 1 (2 for a
  bad command line), no build tree, OUTPUT and its folder as they were (a
  FIFO, device or socket as OUTPUT too);
- two wraps at once, from a fresh tree and another current directory, both
  succeed and both images boot (classic entry and Debian's UEFI firmware);
  the summary's figures are the ones boot_imageinfo reads back, and the test
  kernel wraps into the image build's own bytes;
- OUTPUT through a symbolic link: the link stays, its file gets the image;
  an existing OUTPUT keeps its mode; a write error names OUTPUT;
- --elf counts the gap before .bss; the wrap asks only for its own packages,
  and names a missing one to a user who cannot install it;
- a checkout in a path with spaces wraps; a build tree copied with its
  checkout, or left by a stopped configure step, is made again;
- a wrap stopped by a signal at any moment (Ctrl-C to its process group, or
  a signal right after a temporary file is made or OUTPUT renamed) prints
  nothing, leaves OUTPUT as it was (or whole and new) and no temporary files.

Environment: BOOT_IMAGE_DIR (image build), BOOT_HOST_DIR (host build with
tools/boot_imageinfo), BOOT_SOURCE_DIR (the tree, for tools/wrap-kernel).
"""
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import time
import unittest

import qemu_harness as q

WRAP = os.path.join(q.SOURCE_DIR, "tools", "wrap-kernel")
FAULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wrap_faults.py")
PATCH_KERNEL = os.path.join(q.SOURCE_DIR, "tests", "kernel", "patch_image.py")
KERNEL_BIN = q.test_kernel_path()
KERNEL_ELF = os.path.join(q.IMAGE_DIR, "tests", "kernel", "boot_test_kernel.elf")
WRAP_TIMEOUT = 300
BOOT_TIMEOUT = 120
LAYOUT_LIMIT = 0xFFFFFFFF - 0x8000  # kernel and bss together, below 4 GB with the text offset
EARLIER = b"earlier image"

SUMMARY = re.compile(
    r"wrap-kernel: wrote (?P<output>.+) \((?P<file>\d+) bytes\)\n"
    r"  kernel +(?P<kernel>\d+) bytes?\n"
    r"  bss +(?P<bss>\d+) bytes?\n"
    r"  payload +(?P<payload>\d+) bytes, (?P<ratio>[\d.]+)% of the kernel\n"
    r"  wrapper +(?P<wrapper>\d+) bytes before the payload\n\Z")
# What the wrap installs: the cross compiler, CMake, Ninja, xz.
WRAP_PACKAGES = {"cmake", "ninja-build", "xz-utils", "g++-arm-linux-gnueabihf", "binutils-arm-linux-gnueabihf"}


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


def run_wrap(args, env, cwd=None, command=(WRAP,)):
    result = subprocess.run(list(command) + args, cwd=cwd, env=env, capture_output=True, text=True,
                            timeout=WRAP_TIMEOUT)
    return result.returncode, result.stdout, result.stderr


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
        write(os.path.join(d, "one.bin"), b"\0")
        os.mkdir(os.path.join(d, "folder"))
        os.mkfifo(os.path.join(d, "fifo"))
        # OUTPUTs that a rename would replace by a file: a device (the null
        # device's numbers, in this folder), a socket, links.
        if os.geteuid() == 0:
            os.mknod(os.path.join(d, "device"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        with socket.socket(socket.AF_UNIX) as listener:
            listener.bind(os.path.join(d, "socket"))
        os.symlink("fifo", os.path.join(d, "fifo-link"))
        os.symlink("kernel.bin", os.path.join(d, "kernel-link"))
        os.symlink("loop-b", os.path.join(d, "loop-a"))
        os.symlink("loop-a", os.path.join(d, "loop-b"))
        os.symlink("nowhere/out.img", os.path.join(d, "dangling"))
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
        root = not unprivileged  # only root makes a device node

        def does_not_fit(bss, kernel="%d bytes" % size):
            return ("kernel image of %s with %d bytes of bss does not fit the 32-bit layout "
                    "(at most %d bytes together)" % (kernel, bss, LAYOUT_LIMIT))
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
            (["kernel.elf", "out.img", "--bss-size", "0"], 1,
             "kernel image 'kernel.elf' is an ELF file: give its raw image (objcopy -O binary) as KERNEL "
             "and the ELF file with --elf"),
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
            (["one.bin", "out.img", "--bss-size", str(LAYOUT_LIMIT)], 1, does_not_fit(LAYOUT_LIMIT, "1 byte")),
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
            (["kernel.bin", "fifo"] + elf, 1, "OUTPUT 'fifo' is not a regular file"),
            (["kernel.bin", "device"] + elf, 1, "OUTPUT 'device' is not a regular file", root),
            (["kernel.bin", "socket"] + elf, 1, "OUTPUT 'socket' is not a regular file"),
            (["kernel.bin", "fifo-link"] + elf, 1, "OUTPUT 'fifo-link' is not a regular file"),
            (["kernel.bin", "kernel-link"] + elf, 1, "OUTPUT 'kernel-link' is the kernel image itself"),
            (["kernel.bin", "loop-a"] + elf, 1, "cannot write OUTPUT 'loop-a': Too many levels of symbolic links"),
            (["kernel.bin", "dangling"] + elf, 1,
             "folder '%s' of OUTPUT 'dangling' does not exist" % os.path.join(os.path.realpath(self.tmp), "nowhere")),
        ]
        for args, status, message, *runs in rows:
            with self.subTest(args=args):
                if runs and not runs[0]:
                    self.skipTest("not for this user")
                self.assert_refused(args, status, "wrap-kernel: " + message + "\n")

    def test_bad_environment(self):
        for jobs in ("x", "0", "-2", "1.5"):
            with self.subTest(jobs=jobs):
                self.assert_refused(["kernel.bin", "out.img", "--bss-size", "0"], 2,
                                    "wrap-kernel: BOOT_JOBS must be a positive whole number, not '%s'\n" % jobs,
                                    {"BOOT_JOBS": jobs})

    def entries(self):
        """The folder's names with their kinds and the links' targets."""
        found = []
        for name in sorted(os.listdir(self.tmp)):
            path = os.path.join(self.tmp, name)
            kind = stat.S_IFMT(os.lstat(path).st_mode)
            found.append((name, kind, os.readlink(path) if stat.S_ISLNK(kind) else None))
        return found

    def assert_refused(self, args, status, stderr, extra_env=None):
        out = os.path.join(self.tmp, "out.img")
        write(out, EARLIER)
        before = self.entries()
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(wrap_env(tmp), **(extra_env or {}))
            result = subprocess.run([WRAP] + args, cwd=self.tmp, env=env, capture_output=True, text=True,
                                    timeout=WRAP_TIMEOUT)
            self.assertEqual((result.returncode, result.stderr, result.stdout), (status, stderr, ""))
            self.assertFalse(os.path.exists(env["BOOT_BUILD_DIR"]), "a build tree was made")
            self.assertEqual(os.listdir(env["TMPDIR"]), [])
        self.assertEqual(self.entries(), before)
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

    def test_output_in_place_or_through_a_link(self):
        """Each row: OUTPUT, the file that gets the image (a link's target),
        its mode beforehand (None: a new file)."""
        args = [KERNEL_BIN, "--bss-size", "0x10000"]
        with tempfile.TemporaryDirectory(dir=self.tmp) as d:
            status, _, stderr = run_wrap(args[:1] + ["reference.img"] + args[1:], self.env, d)
            self.assertEqual((status, stderr), (0, ""))
            reference = read(os.path.join(d, "reference.img"))
        with tempfile.TemporaryDirectory(dir=self.tmp) as d:
            os.mkdir(os.path.join(d, "linked"))
            os.symlink("linked/target.img", os.path.join(d, "link.img"))
            os.symlink("linked/new.img", os.path.join(d, "new-link.img"))
            rows = [("plain.img", "plain.img", 0o600), ("link.img", "linked/target.img", 0o640),
                    ("new-link.img", "linked/new.img", None), ("new.img", "new.img", None)]
            umask = os.umask(0o022)
            os.umask(umask)
            for output, target, mode in rows:
                with self.subTest(output=output):
                    if mode is not None:
                        write(os.path.join(d, target), EARLIER)
                        os.chmod(os.path.join(d, target), mode)
                    status, stdout, stderr = run_wrap(args[:1] + [output] + args[1:], self.env, d)
                    self.assertEqual((status, stderr), (0, ""))
                    self.assertTrue(stdout.startswith("wrap-kernel: wrote %s (" % output), stdout)
                    self.assertEqual(os.path.islink(os.path.join(d, output)), output != target)
                    self.assertTrue(read(os.path.join(d, target)) == reference, "not the image")
                    self.assertEqual(stat.S_IMODE(os.stat(os.path.join(d, target)).st_mode),
                                     0o666 & ~umask if mode is None else mode)
            self.assertEqual(sorted(os.listdir(d)), ["link.img", "linked", "new-link.img", "new.img", "plain.img"])
            self.assertEqual(sorted(os.listdir(os.path.join(d, "linked"))), ["new.img", "target.img"])

    def test_one_byte_reads_one_byte(self):
        with tempfile.TemporaryDirectory(dir=self.tmp) as d:
            write(os.path.join(d, "one.bin"), b"\0")
            status, stdout, stderr = run_wrap(["one.bin", "one.img", "--bss-size", "1"], self.env, d)
        self.assertEqual((status, stderr), (0, ""))
        self.assertIn("\n  kernel    1 byte\n  bss       1 byte\n", stdout)
        self.assertTrue(SUMMARY.match(stdout), stdout)

    def test_elf_bss_counts_from_the_end_of_the_raw_image(self):
        """Each row: where .bss starts (after 0x5c bytes of .text at
        0x40008000, 0x1004 bytes long), the bytes past the raw image."""
        rows = [(0x40009060, 0x40009060 + 0x1004 - (0x40008000 + 0x5c)),  # a gap of 0x1004 bytes
                (0x4000805c, 0x1004)]                                       # right after .text
        for bss_start, expected in rows:
            with self.subTest(bss_start=hex(bss_start)), tempfile.TemporaryDirectory(dir=self.tmp) as d:
                write(os.path.join(d, "kernel.S"), b"\t.text\n\t.global _start\n_start:\n\t.fill 23, 4, 0xe1a00000\n"
                      b"\t.section .bss, \"aw\", %nobits\n\t.fill 0x1004, 1, 0\n")
                write(os.path.join(d, "kernel.ld"), b"SECTIONS {\n  . = 0x40008000;\n  .text : { *(.text) }\n"
                      b"  . = 0x%x;\n  .bss : { *(.bss) }\n}\n" % bss_start)
                for command in (["gcc", "-nostdlib", "-static", "-Wl,--build-id=none", "-Wl,--no-warn-rwx-segments",
                                 "-T", "kernel.ld", "kernel.S", "-o", "kernel.elf"],
                                ["objcopy", "-O", "binary", "kernel.elf", "kernel.bin"]):
                    subprocess.run([q.CROSS + command[0]] + command[1:], cwd=d, check=True, timeout=60)
                self.assertEqual(os.path.getsize(os.path.join(d, "kernel.bin")), 0x5c)
                status, stdout, stderr = run_wrap(["kernel.bin", "kernel.img", "--elf", "kernel.elf"], self.env, d)
                self.assertEqual((status, stderr), (0, ""))
                self.assertEqual(int(SUMMARY.match(stdout)["bss"]), expected)
                self.assertEqual(q.imageinfo(os.path.join(d, "kernel.img"))[1]["ext.kernel_bss_size"], expected)

    def test_write_error_names_output(self):
        with tempfile.TemporaryDirectory(dir=self.tmp) as d:
            out = os.path.join(d, "out.img")
            write(out, EARLIER)
            status, stdout, stderr = run_wrap(["full-disk", KERNEL_BIN, out, "--bss-size", "0"], self.env,
                                              command=("python3", FAULTS))
            self.assertEqual((status, stdout, stderr), (1, "", "wrap-kernel: cannot write OUTPUT '%s': File too large\n"
                                                        % out))
            self.assertEqual((os.listdir(d), read(out)), (["out.img"], EARLIER))
        self.assertEqual(os.listdir(self.env["TMPDIR"]), [])

    def stub_tools(self, d):
        """A package query that logs the packages asked for and reports those
        in STUB_MISSING as not installed; an installer and sudo that fail; id
        -u answers STUB_UID when set."""
        stubs = os.path.join(d, "stubs")
        os.mkdir(stubs)
        scripts = {
            "dpkg-query": 'for p; do :; done\necho "$p" >> "$STUB_LOG"\n'
                          'case " $STUB_MISSING " in *" $p "*) exit 1 ;; esac\necho "install ok installed"\n',
            "apt-get": 'echo "apt-get $*" >> "$STUB_LOG"\nexit 1\n',
            "sudo": 'exit 1\n',
            "id": 'if [ -n "${STUB_UID:-}" ] && [ "$1" = -u ]; then echo "$STUB_UID"; else exec %s "$@"; fi\n'
                  % shutil.which("id"),
        }
        for name, body in scripts.items():
            path = os.path.join(stubs, name)
            write(path, ("#!/bin/sh\n" + body).encode())
            os.chmod(path, 0o755)
        return dict(self.env, PATH=stubs + os.pathsep + os.environ["PATH"], STUB_LOG=os.path.join(d, "log"))

    def test_dependency_step_asks_only_for_the_wraps_packages(self):
        with tempfile.TemporaryDirectory(dir=self.tmp) as d:
            env = dict(self.stub_tools(d), STUB_MISSING="swtpm qemu-system-arm")  # test-only packages
            status, _, stderr = run_wrap([KERNEL_BIN, os.path.join(d, "out.img"), "--bss-size", "0"], env)
            self.assertEqual((status, stderr), (0, ""))
            asked = read(env["STUB_LOG"]).decode().split("\n")[:-1]
        self.assertEqual(set(asked), WRAP_PACKAGES)
        self.assertEqual(len(asked), len(WRAP_PACKAGES))

    def test_missing_package_named_to_a_user_who_cannot_install(self):
        with tempfile.TemporaryDirectory(dir=self.tmp) as d:
            env = dict(self.stub_tools(d), STUB_MISSING="ninja-build", STUB_UID="1000")
            out = os.path.join(d, "out.img")
            write(out, EARLIER)
            status, stdout, stderr = run_wrap([KERNEL_BIN, out, "--bss-size", "0"], env)
            self.assertEqual((status, stdout, stderr), (1, "", "wrap-kernel: missing Debian packages ninja-build: "
                                                        "run tools/setup-deps wrap as root to install them\n"))
            self.assertNotIn("apt-get", read(env["STUB_LOG"]).decode())
            self.assertEqual(read(out), EARLIER)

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


class WrapKernelFromOtherCheckouts(unittest.TestCase):
    """The tree copied to a path with spaces and wrapped from there, with its
    own build folder in it; that checkout copied again with its build folder;
    a build tree left by a configure step stopped while it wrote its cache."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wrap-checkout-")
        cls.checkout = os.path.join(cls.tmp, "with space", "kalvo tree")
        shutil.copytree(q.SOURCE_DIR, cls.checkout, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if n in (".git", "build", "__pycache__")]
                        if folder == q.SOURCE_DIR else [n for n in names if n == "__pycache__"])
        # Other builds go on at once on the machine: at most two jobs here.
        cls.env = dict(os.environ, BOOT_JOBS="2")
        cls.env.pop("BOOT_BUILD_DIR", None)
        cls.first = cls.wrap_in(cls.checkout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    @classmethod
    def wrap_in(cls, checkout):
        """Wraps the test kernel with that checkout's tool into 'out/an image.img'."""
        out = os.path.join(checkout, "..", "out", "an image.img")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        result = run_wrap([KERNEL_BIN, out, "--elf", KERNEL_ELF], cls.env, command=(
            os.path.join(checkout, "tools", "wrap-kernel"),))
        return result, read(out) if result[0] == 0 else None

    def assert_wrapped(self, wrapped):
        (status, stdout, stderr), image = wrapped
        self.assertEqual((status, stderr), (0, ""), stdout)
        self.assertTrue(image == read(q.image_path()), "the wrapped test kernel differs from boot.img")

    def copy(self, name):
        copy = os.path.join(self.tmp, "with space", name)
        shutil.copytree(self.checkout, copy, symlinks=True)
        return copy

    def test_wraps_from_a_path_with_spaces(self):
        self.assert_wrapped(self.first)

    def test_build_honours_boot_jobs(self):
        # Ninja's log holds each output's start and end (ms) and its step's
        # command hash: at most two steps overlap.
        steps = set()
        with open(os.path.join(self.checkout, "build", "wrapper", ".ninja_log")) as log:
            for line in log:
                if not line.startswith("#"):
                    start, end, _, _, command = line.rstrip("\n").split("\t")
                    steps.add((int(start), int(end), command))
        edges = [(start, 1) for start, _, _ in steps] + [(end, -1) for _, end, _ in steps]
        running = most = 0
        for _, change in sorted(edges):
            running += change
            most = max(most, running)
        self.assertGreater(len(edges), 20)
        self.assertLessEqual(most, 2)

    def test_tree_copied_with_its_checkout_is_made_again(self):
        copy = self.copy("copied")
        self.assert_wrapped(self.wrap_in(copy))
        kit = read(os.path.join(copy, "build", "wrapper", "image", "wrapper.kit")).decode()
        objects = [line.split("\t")[1] for line in kit.splitlines() if line.startswith(("object\t", "library\t"))]
        self.assertTrue(objects)
        self.assertEqual([o for o in objects if not o.startswith(copy + os.sep)], [])

    def test_tree_left_by_a_stopped_configure_step_is_made_again(self):
        copy = self.copy("stopped")
        tree = os.path.join(copy, "build", "wrapper")
        cache = os.path.join(tree, "CMakeCache.txt")
        write(cache, read(cache)[:3000])
        os.unlink(os.path.join(tree, "build.ninja"))
        self.assert_wrapped(self.wrap_in(copy))


class WrapKernelStopped(unittest.TestCase):
    """Each row: a moment, and the signal that stops the wrap then. A stopped
    wrap prints nothing, leaves no temporary file and OUTPUT as it was (or
    whole and new, once it is renamed); its build tree serves the next wrap."""

    def test_signal_leaves_output_and_no_temporary_files(self):
        ctrl_c = (signal.SIGINT, True)  # to the process group, as the terminal sends it
        # The first moments: the interpreter's start, the imports, the checks.
        delays = (0.002, 0.005, 0.008, 0.012, 0.016, 0.02, 0.03, 0.06, 0.12, 0.25)
        rows = [(("after", delay), ctrl_c) for delay in delays] + [
            (("payload made",), (signal.SIGTERM, False)),
            (("configuring",), ctrl_c),
            (("building",), ctrl_c),
        ] + [(("fault", "stop-after:" + call), ctrl_c) for call in ("mkdtemp", "mkstemp", "replace")]
        with tempfile.TemporaryDirectory() as tmp:
            env = wrap_env(tmp)
            out = os.path.join(tmp, "out.img")
            tree = os.path.join(env["BOOT_BUILD_DIR"], "wrapper")
            for moment, (number, to_group) in rows:
                with self.subTest(moment=moment):
                    if moment[0] in ("configuring", "building"):
                        shutil.rmtree(env["BOOT_BUILD_DIR"], ignore_errors=True)
                    write(out, EARLIER)
                    status = self.stop_at(moment, number, to_group, env, out, tree)
                    self.assertIn(status, (128 + number, -number))
                    self.assertEqual(os.listdir(env["TMPDIR"]), [])
                    self.assertEqual(set(os.listdir(tmp)) - {"build"}, {"out.img", "tmp"})
                    if moment[-1] == "stop-after:replace":
                        self.assertTrue(read(out) == read(q.image_path()), "OUTPUT is not the whole image")
                    else:
                        self.assertEqual(read(out), EARLIER)
                    if moment[0] in ("configuring", "building"):
                        status, _, stderr = run_wrap([KERNEL_BIN, out, "--elf", KERNEL_ELF], env)
                        self.assertEqual((status, stderr), (0, ""))

    def stop_at(self, moment, number, to_group, env, out, tree):
        """Runs a wrap and stops it at the moment; returns its exit status
        once it has printed nothing."""
        args = [KERNEL_BIN, out, "--elf", KERNEL_ELF]
        if moment[0] == "fault":
            status, stdout, stderr = run_wrap([moment[1]] + args, env, command=("python3", FAULTS))
            self.assertEqual((stdout, stderr), ("", ""))
            return status
        proc = subprocess.Popen([WRAP] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, process_group=0)
        reached = {
            "payload made": lambda: any(os.path.exists(os.path.join(env["TMPDIR"], d, "payload.xz"))
                                        for d in os.listdir(env["TMPDIR"])),
            "configuring": lambda: os.path.isdir(os.path.join(tree, "CMakeFiles")),
            "building": lambda: os.path.exists(os.path.join(tree, ".ninja_log")),
        }
        if moment[0] == "after":
            time.sleep(moment[1])
        else:
            deadline = time.monotonic() + WRAP_TIMEOUT
            while not reached[moment[0]]():
                self.assertIsNone(proc.poll(), "the wrap ended before it was stopped")
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.002)
        if to_group:
            os.killpg(proc.pid, number)
        else:
            proc.send_signal(number)
        stdout, stderr = proc.communicate(timeout=WRAP_TIMEOUT)
        self.assertEqual((stdout, stderr), ("", ""))
        return proc.returncode


if __name__ == "__main__":
    unittest.main(verbosity=2)
