#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The boot image's layout, read from the built file.

- boot_imageinfo passes on the built image and reports every broken word of
  a mutated copy, and a damaged payload that the layout alone does not show;
  what is no image, or cannot be read, gets one line; the light build of
  the tools makes the same tool;
- an independent PE reader (Debian's pefile) agrees with the headers;
- the payload is the XZ stream the decoder takes, and decodes to the kernel;
- every word the build fills equals what the ELF file's symbols give.

Environment: BOOT_IMAGE_DIR (image build), BOOT_HOST_DIR (host build with
tools/boot_imageinfo), BOOT_SOURCE_DIR (the tree, for tools/build).
"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import qemu_harness as q

try:
    import pefile
except ImportError:  # Debian's python3-pefile, seen from another Python
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

IMAGE = q.image_path()
ELF = q.image_elf()
LINK_MAP = os.path.join(q.IMAGE_DIR, "image", "boot_image.map")
KERNEL_BIN = q.test_kernel_path()
KERNEL_ELF = os.path.join(q.IMAGE_DIR, "tests", "kernel", "boot_test_kernel.elf")
TOOL = os.path.join(q.HOST_DIR, "tools", "boot_imageinfo")

TOOL_TIMEOUT = 30

STACK_SIZE = 0x1000
HEAP_SIZE = 0x10000
TEXT_OFFSET = 0x8000
EXT_TABLE_SIZE = 28

# Words fixed by the layout: (offset, width, value, name in boot_imageinfo).
HEADER_FIXED = [
    (0x00, 4, 0xE2255A4D, "header.insn0"),
    (0x04, 4, 0xE2255A4D, "header.insn1"),
] + [(0x08 + 4 * i, 4, 0xE1A00000, "header.nop%d" % i) for i in range(6)] + [
    (0x20, 4, 0xEA0003F6, "header.branch"),
    (0x24, 4, 0x016F2818, "header.magic"),
    (0x28, 4, 0, "header.start_address"),
    (0x30, 4, 0x04030201, "header.endian_flag"),
    (0x34, 4, 0x45454545, "header.extension_magic"),
    (0x3C, 4, 0x40, "header.e_lfanew"),
]
PE_FIXED = [
    (0x40, 4, 0x00004550, "pe.Signature"),
    (0x44, 2, 0x01C2, "pe.Machine"),
    (0x46, 2, 2, "pe.NumberOfSections"),
    (0x48, 4, 0, "pe.TimeDateStamp"),
    (0x4C, 4, 0, "pe.PointerToSymbolTable"),
    (0x50, 4, 0, "pe.NumberOfSymbols"),
    (0x54, 2, 0x90, "pe.SizeOfOptionalHeader"),
    (0x56, 2, 0x0306, "pe.Characteristics"),
    (0x58, 2, 0x010B, "pe.Magic"),
    (0x5A, 1, 2, "pe.MajorLinkerVersion"),
    (0x5B, 1, 0x14, "pe.MinorLinkerVersion"),
    (0x64, 4, 0, "pe.SizeOfUninitializedData"),
    (0x6C, 4, 0x1000, "pe.BaseOfCode"),
    (0x74, 4, 0, "pe.ImageBase"),
    (0x78, 4, 0x1000, "pe.SectionAlignment"),
    (0x7C, 4, 0x200, "pe.FileAlignment"),
    (0x80, 2, 0, "pe.MajorOperatingSystemVersion"),
    (0x82, 2, 0, "pe.MinorOperatingSystemVersion"),
    (0x84, 2, 1, "pe.MajorImageVersion"),
    (0x86, 2, 0, "pe.MinorImageVersion"),
    (0x88, 2, 0, "pe.MajorSubsystemVersion"),
    (0x8A, 2, 0, "pe.MinorSubsystemVersion"),
    (0x8C, 4, 0, "pe.Win32VersionValue"),
    (0x94, 4, 0x1000, "pe.SizeOfHeaders"),
    (0x98, 4, 0, "pe.CheckSum"),
    (0x9C, 2, 10, "pe.Subsystem"),
    (0x9E, 2, 0, "pe.DllCharacteristics"),
    (0xA0, 4, 0, "pe.SizeOfStackReserve"),
    (0xA4, 4, 0, "pe.SizeOfStackCommit"),
    (0xA8, 4, 0, "pe.SizeOfHeapReserve"),
    (0xAC, 4, 0, "pe.SizeOfHeapCommit"),
    (0xB0, 4, 0, "pe.LoaderFlags"),
    (0xB4, 4, 6, "pe.NumberOfRvaAndSizes"),
] + [
    (0xB8 + 8 * i + 4 * part, 4, 0, "pe.%s.%s" % (table, field))
    for i, table in enumerate(["ExportTable", "ImportTable", "ResourceTable", "ExceptionTable",
                               "CertificateTable", "BaseRelocationTable"])
    for part, field in enumerate(["VirtualAddress", "Size"])
]
SECTION_FIXED = [
    (0xE8, 4, 0x7865742E, "text.Name"),
    (0xEC, 4, 0x00000074, "text.Name"),
    (0x100, 4, 0, "text.PointerToRelocations"),
    (0x104, 4, 0, "text.PointerToLinenumbers"),
    (0x108, 2, 0, "text.NumberOfRelocations"),
    (0x10A, 2, 0, "text.NumberOfLinenumbers"),
    (0x10C, 4, 0x60000020, "text.Characteristics"),
    (0x110, 4, 0x7461642E, "data.Name"),
    (0x114, 4, 0x00000061, "data.Name"),
    (0x128, 4, 0, "data.PointerToRelocations"),
    (0x12C, 4, 0, "data.PointerToLinenumbers"),
    (0x130, 2, 0, "data.NumberOfRelocations"),
    (0x132, 2, 0, "data.NumberOfLinenumbers"),
    (0x134, 4, 0xC0000040, "data.Characteristics"),
    (0x138, 4, 0xE320F000, "pad.nop0"),
    (0x13C, 4, 0xE320F000, "pad.nop1"),
]
# Offsets from the extension table's start.
EXT_FIXED = [
    (0x00, 4, 6, "ext.words"),
    (0x04, 4, 0x5A534C4B, "ext.tag"),
    (0x10, 4, TEXT_OFFSET, "ext.text_offset"),
    (0x14, 4, HEAP_SIZE, "ext.heap_size"),
    (0x18, 4, 0, "ext.end"),
]


def run(cmd, timeout, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kw)


def word(data, offset, width=4):
    return int.from_bytes(data[offset:offset + width], "little")


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def read(path):
    with open(path, "rb") as f:
        return f.read()


def elf_sections(elf):
    out = run([q.CROSS + "readelf", "-S", "-W", elf], TOOL_TIMEOUT).stdout
    found = {}
    for m in re.finditer(r"\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+\S+\s+(\S*)", out):
        found[m.group(1)] = (m.group(2), int(m.group(3), 16), int(m.group(4), 16), m.group(5))
    return found


def kernel_bss_size(elf):
    return sum(size for kind, _, size, flags in elf_sections(elf).values() if kind == "NOBITS" and "A" in flags)


class ImageInfoOnBuiltImage(unittest.TestCase):
    def test_every_rule_holds(self):
        status, values, failures = q.imageinfo(IMAGE)
        self.assertEqual((status, failures), (0, []))
        self.assertEqual(values["derived.file_size"], os.path.getsize(IMAGE))

    def test_short_file_is_reported_not_read_past(self):
        with tempfile.TemporaryDirectory() as tmp:
            for size in (0, 0x40, 0xFFF, 0x1000, 0x5000):
                path = os.path.join(tmp, "short.img")
                with open(path, "wb") as f:
                    f.write(read(IMAGE)[:size])
                status, _, failures = q.imageinfo(path)
                self.assertEqual(status, 1, "size %#x" % size)
                self.assertTrue(failures, "size %#x" % size)

    def test_garbled_headers_and_stream_tail_are_reported(self):
        # The tool runs with the address sanitizer: a read outside the file
        # would end it with another status than 1.
        image = read(IMAGE)
        size_word = word(image, word(image, 0x38) + 8)
        rng = random.Random(1)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "garbled.img")
            for start, end in [(0x2C, 0x40), (0x40, 0x138), (0x5C, 0x60), (0x90, 0x94), (0x38, 0x3C),
                               (size_word - 40, size_word + 4)] * 4:
                garbled = bytearray(image)
                garbled[start:end] = rng.randbytes(end - start)
                with open(path, "wb") as f:
                    f.write(garbled)
                with self.subTest(range=(hex(start), hex(end))):
                    self.assertEqual(q.imageinfo(path)[0], 1)


class ImageInfoOnBadInput(unittest.TestCase):
    """What cannot be read, or is no image at all, gets one line on stderr,
    nothing on stdout and exit 1; a bad command line exit 2."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-imageinfo-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_one_line(self, args, status, words, prefix=()):
        result = run(list(prefix) + [TOOL] + args, TOOL_TIMEOUT)
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("boot_imageinfo: "), lines[0])
        for word in words:
            self.assertIn(word, lines[0])

    def test_each_bad_input_gets_one_line(self):
        image = read(IMAGE)
        cases = [
            # (what, arguments, exit status, words of the line)
            ("a folder", [self.dir], 1, ["'%s' is a folder" % self.dir]),
            ("a missing file", ["/nonexistent/boot.img"], 1, ["'/nonexistent/boot.img' does not exist"]),
            ("a text file", [self.file("notes.txt", b"not an image\n" * 1000)], 1,
             ["is not a boot image", "0x16f2818 at 0x24", "0x45454545 at 0x34"]),
            ("the image's ELF file", [ELF], 1, ["is not a boot image"]),
            ("an empty file", [self.file("empty.img", b"")], 1, ["is not a boot image: it is empty"]),
            ("half an image header", [self.file("half.img", image[:0x20])], 1,
             ["32 bytes long, shorter than the 64-byte image header"]),
            ("no argument", [], 2, ["missing IMAGE (try --help)"]),
            ("two arguments", [IMAGE, IMAGE], 2, ["unexpected argument"]),
            ("an unknown option", ["--verbose"], 2, ["unknown option '--verbose'"]),
        ]
        for what, args, status, words in cases:
            with self.subTest(what):
                self.assert_one_line(args, status, words)

    def test_unreadable_file(self):
        # Permission bits do not stop root: the tool then runs as nobody.
        path = self.file("secret.img", read(IMAGE))
        os.chmod(path, 0o000)
        prefix = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("setpriv not installed")
            os.chmod(self.dir, 0o755)
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        self.assert_one_line([path], 1, ["cannot read '%s': Permission denied" % path], prefix)

    def test_help(self):
        result = run([TOOL, "--help"], TOOL_TIMEOUT)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertTrue(result.stdout.startswith("usage: boot_imageinfo IMAGE\n"), result.stdout)


class ImageInfoOnDamagedPayload(unittest.TestCase):
    """A payload that would end the boot in the halt is named with exit 1,
    also where every layout word is right: the tool decodes it with the
    image's own decoder."""

    @classmethod
    def setUpClass(cls):
        cls.image = read(IMAGE)
        syms = q.symbols()
        cls.start, cls.size_word_at = syms["kernel_payload_start"], syms["payload_size_word"]
        cls.size_word = word(cls.image, cls.size_word_at)
        # The one block's CRC32 lies right before the index, which the
        # footer's backward size locates.
        footer = cls.size_word_at - 12
        cls.block_check = footer - (word(cls.image, footer + 4) + 1) * 4 - 4
        cls.tmp = tempfile.mkdtemp()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def flipped(self, offset):
        data = bytearray(self.image)
        data[offset] ^= 0x10
        return data

    def test_good_image_decodes(self):
        result = run([TOOL, IMAGE], TOOL_TIMEOUT)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("the payload decodes whole to the size word's %d bytes\n" % self.size_word, result.stdout)
        self.assertTrue(result.stdout.endswith("all layout rules hold\n"))
        self.assertEqual(q.imageinfo(IMAGE)[1]["decode.size"], self.size_word)

    def test_each_damage_is_named(self):
        size_word = bytearray(self.image)
        struct.pack_into("<I", size_word, self.size_word_at, self.size_word + 1)
        truncated = os.path.join(q.IMAGE_DIR, "image", "boot_image_truncated.img")
        cases = [
            # (damage, image, the one line's name, words it holds)
            ("flipped byte in the block's check", self.flipped(self.block_check), "decode.check",
             ["fails the stream's integrity check", "the check at %#x" % self.block_check]),
            ("flipped byte amid the compressed data", self.flipped((self.start + self.size_word_at) // 2),
             "decode.stream", ["corrupt"]),
            ("size word one too large", size_word, "payload.size_word",
             ["is %#x" % (self.size_word + 1), "decodes to %#x bytes" % self.size_word]),
            ("stream cut short", read(truncated), "payload.footer", ["not an XZ stream footer"]),
        ]
        path = os.path.join(self.tmp, "damaged.img")
        for damage, data, name, words in cases:
            with self.subTest(damage):
                with open(path, "wb") as f:
                    f.write(data)
                status, values, failures = q.imageinfo(path)
                self.assertEqual(status, 1)
                self.assertNotIn("decode.size", values)
                named = [line for line in failures if not line.endswith("rule(s) broken in '%s'" % path)]
                self.assertEqual(len(named), 1, failures)
                self.assertEqual(named[0].split()[1], name, named[0])
                for w in words:
                    self.assertIn(w, named[0])


class LightToolsBuild(unittest.TestCase):
    """tools/build tools makes boot_imageinfo alone, optimised and without
    sanitizers, and it reads the image as the host build's does."""

    def test_built_tool_checks_the_image(self):
        with tempfile.TemporaryDirectory(prefix="boot-tools-") as out:
            env = dict(os.environ, BOOT_BUILD_DIR=out, BOOT_JOBS=os.environ.get("BOOT_JOBS", "3"))
            build = run([os.path.join(q.SOURCE_DIR, "tools", "build"), "tools"], 300, env=env)
            self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
            tool = os.path.join(out, "tools", "tools", "boot_imageinfo")
            light = run([tool, IMAGE], TOOL_TIMEOUT)
            self.assertEqual((light.returncode, light.stderr), (0, ""))
            self.assertEqual(light.stdout, run([TOOL, IMAGE], TOOL_TIMEOUT).stdout)
            self.assertNotIn("libasan", run(["ldd", tool], TOOL_TIMEOUT).stdout)


class ImageInfoOnMutatedImage(unittest.TestCase):
    """Every word the build fills, changed in one bit, is reported by name."""

    @classmethod
    def setUpClass(cls):
        cls.image = read(IMAGE)
        cls.tmp = tempfile.mkdtemp()
        ext = word(cls.image, 0x38)
        size_word = word(cls.image, ext + 8)
        payload = q.symbols()["kernel_payload_start"]
        # (offset, names any of which the failure may carry)
        cls.cases = [(off, {name}) for off, _, _, name in HEADER_FIXED + PE_FIXED + SECTION_FIXED]
        cls.cases += [(ext + off, {name}) for off, _, _, name in EXT_FIXED]
        cls.cases += [
            (0x2C, {"header.end_address"}),
            (0x38, {"header.ext_table_offset"}),
            (0x5C, {"pe.SizeOfCode"}),
            (0x60, {"pe.SizeOfInitializedData"}),
            (0x68, {"pe.AddressOfEntryPoint"}),
            (0x70, {"pe.BaseOfData"}),
            (0x90, {"pe.SizeOfImage"}),
            (0xF0, {"text.VirtualSize"}),
            (0xF4, {"text.VirtualAddress"}),
            (0xF8, {"text.SizeOfRawData"}),
            (0xFC, {"text.PointerToRawData"}),
            (0x118, {"data.VirtualSize"}),
            (0x11C, {"data.VirtualAddress"}),
            (0x120, {"data.SizeOfRawData"}),
            (0x124, {"data.PointerToRawData"}),
            (0x200, {"pad.zeros"}),
            (ext + 8, {"ext.size_word_offset", "payload.footer"}),
            (payload, {"payload.start"}),
            (size_word, {"payload.size_word"}),
            (size_word + 4, {"payload.end"}),
            (size_word - 1, {"payload.footer"}),
            (size_word - 20, {"payload.index"}),
        ]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_each_changed_word_is_reported(self):
        path = os.path.join(self.tmp, "mutated.img")
        for offset, names in self.cases:
            with self.subTest(offset=hex(offset), names=names):
                mutated = bytearray(self.image)
                mutated[offset] ^= 0x01
                with open(path, "wb") as f:
                    f.write(mutated)
                status, _, failures = q.imageinfo(path)
                self.assertEqual(status, 1)
                named = {line.split()[1] for line in failures[:-1]}
                self.assertTrue(names & named, "failures: %s" % failures)

    def test_stream_not_ending_at_the_size_word(self):
        # A payload cut short by one byte: the footer no longer ends at the
        # size word, although every header word still points where it did.
        ext = word(self.image, 0x38)
        size_word = word(self.image, ext + 8)
        mutated = bytearray(self.image)
        mutated[size_word - 1:size_word + 4] = self.image[size_word:size_word + 4] + b"\0"
        struct.pack_into("<I", mutated, ext + 8, size_word - 1)
        path = os.path.join(self.tmp, "short_stream.img")
        with open(path, "wb") as f:
            f.write(mutated)
        status, _, failures = q.imageinfo(path)
        self.assertEqual(status, 1)
        self.assertIn("payload.footer", " ".join(failures))


class IndependentPeReader(unittest.TestCase):
    """pefile, which shares nothing with the build, reads the same layout."""

    def test_pefile_agrees(self):
        syms = q.symbols()
        secs = elf_sections(ELF)
        pe = pefile.PE(IMAGE, fast_load=False)
        self.assertEqual(pe.get_warnings(), [])
        self.assertEqual(pe.DOS_HEADER.e_magic, 0x5A4D)
        self.assertEqual(pe.DOS_HEADER.e_lfanew, 0x40)
        self.assertEqual(pe.FILE_HEADER.Machine, 0x01C2)
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x010B)
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, 10)
        self.assertEqual(pe.OPTIONAL_HEADER.AddressOfEntryPoint, syms["uefi_boot_main"])
        self.assertEqual(pe.OPTIONAL_HEADER.ImageBase, 0)
        data_start = secs[".data"][1]
        image_size = align(secs[".bss"][1] + secs[".bss"][2] + STACK_SIZE + HEAP_SIZE, 0x200)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfImage, image_size)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfCode, data_start - 0x1000)
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfInitializedData, image_size - data_start)
        self.assertTrue(all(d.VirtualAddress == 0 and d.Size == 0 for d in pe.OPTIONAL_HEADER.DATA_DIRECTORY))
        self.assertEqual(len(pe.OPTIONAL_HEADER.DATA_DIRECTORY), 6)
        got = [(s.Name, s.VirtualAddress, s.Misc_VirtualSize, s.PointerToRawData, s.SizeOfRawData,
                s.Characteristics) for s in pe.sections]
        self.assertEqual(got, [
            (b".text\0\0\0", 0x1000, data_start - 0x1000, 0x1000, data_start - 0x1000, 0x60000020),
            (b".data\0\0\0", data_start, image_size - data_start, data_start, secs[".data"][2], 0xC0000040),
        ])
        # What the firmware maps is the file itself, byte for byte.
        mapped = pe.get_memory_mapped_image()
        self.assertEqual(mapped[:os.path.getsize(IMAGE)], read(IMAGE))
        self.assertEqual(pe.get_overlay_data_start_offset(), None)


class Payload(unittest.TestCase):
    """The payload is one XZ stream of the kind the decoder takes."""

    @classmethod
    def setUpClass(cls):
        syms = q.symbols()
        image = read(IMAGE)
        cls.start, cls.size_word_at = syms["kernel_payload_start"], syms["payload_size_word"]
        cls.size_word = word(image, cls.size_word_at)
        cls.tmp = tempfile.mkdtemp()
        cls.stream = os.path.join(cls.tmp, "payload.xz")
        with open(cls.stream, "wb") as f:
            f.write(image[cls.start:cls.size_word_at])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_one_stream_one_block_arm_then_lzma2(self):
        listing = run(["xz", "--robot", "-lvv", self.stream], TOOL_TIMEOUT)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        lines = [l.split("\t") for l in listing.stdout.splitlines()]
        streams = [l for l in lines if l[0] == "stream"]
        blocks = [l for l in lines if l[0] == "block"]
        self.assertEqual(len(streams), 1)
        self.assertEqual(len(blocks), 1)
        stream, block = streams[0], blocks[0]
        self.assertEqual(stream[8], "CRC32")  # integrity check
        self.assertEqual(stream[9], "0")      # no stream padding
        self.assertEqual(block[9], "CRC32")
        self.assertEqual(block[11], "12")     # block header size
        self.assertEqual(block[12], "--")     # no size fields in the block header
        self.assertEqual(block[15], "--arm --lzma2=dict=32MiB")
        self.assertEqual(int(stream[6]), self.size_word)
        self.assertEqual(self.size_word, os.path.getsize(KERNEL_BIN))

    def test_decodes_to_the_kernel(self):
        decoded = subprocess.run(["xz", "-dc", self.stream], capture_output=True, timeout=TOOL_TIMEOUT)
        self.assertEqual(decoded.returncode, 0)
        self.assertTrue(decoded.stdout == read(KERNEL_BIN), "the payload does not decode to the test kernel")

    def test_placed_right_after_the_read_only_data(self):
        # In the link map the last input section before the payload is
        # read-only data that ends where the payload begins (no padding).
        text = read(LINK_MAP).decode()
        text = text[text.index("*(.rodata .rodata.*)"):text.index("*(.payload)")]
        entries = re.findall(r"^ (\.rodata\S*|\*fill\*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", text, re.M)
        self.assertTrue(entries)
        name, address, size = entries[-1]
        self.assertTrue(name.startswith(".rodata"), entries[-1])
        self.assertEqual(int(address, 16) + int(size, 16), self.start)
        self.assertEqual(read(IMAGE)[self.start:self.start + 6], b"\xfd7zXZ\0")


class LibfdtNotice(unittest.TestCase):
    """The image links libfdt statically: its licence notice lies beside it."""

    def test_notice_beside_the_image(self):
        notice = read(os.path.join(os.path.dirname(IMAGE), "libfdt.copyright")).decode()
        self.assertRegex(notice, r"Files: libfdt/\*(.|\n)*?License: GPL-2\+ or BSD-2-clause")


class LayoutAgainstSymbols(unittest.TestCase):
    """Every word the build fills equals what the ELF file gives."""

    @classmethod
    def setUpClass(cls):
        cls.image = read(IMAGE)
        cls.syms = q.symbols()
        cls.secs = elf_sections(ELF)

    def test_fixed_words(self):
        ext = self.syms["image_extension_table"]
        for offset, width, value, name in HEADER_FIXED + PE_FIXED + SECTION_FIXED + [
                (ext + o, w, v, n) for o, w, v, n in EXT_FIXED]:
            with self.subTest(name=name):
                self.assertEqual(word(self.image, offset, width), value)
        self.assertEqual(self.image[:2], b"MZ")
        self.assertEqual(self.image[0x30:0x34], b"\x01\x02\x03\x04")
        self.assertEqual(self.image[ext + 4:ext + 8], b"KLSZ")
        self.assertEqual(self.image[0x140:0x1000], bytes(0x1000 - 0x140))

    def test_derived_words(self):
        s, data, bss = self.syms, self.secs[".data"], self.secs[".bss"]
        data_start, data_file_size = data[1], data[2]
        stack_top = bss[1] + bss[2] + STACK_SIZE
        image_size = align(stack_top + HEAP_SIZE, 0x200)
        ext = s["image_extension_table"]
        expected = {
            0x20: 0xEA000000 | ((s["boot_entry"] - 0x28) >> 2),
            0x2C: s["__data_file_end"],
            0x38: ext,
            0x5C: data_start - 0x1000,
            0x60: image_size - data_start,
            0x68: s["uefi_boot_main"],
            0x70: data_start,
            0x90: image_size,
            0xF0: data_start - 0x1000,
            0xF4: 0x1000,
            0xF8: data_start - 0x1000,
            0xFC: 0x1000,
            0x118: image_size - data_start,
            0x11C: data_start,
            0x120: data_file_size,
            0x124: data_start,
            ext + 8: s["payload_size_word"],
            ext + 12: kernel_bss_size(KERNEL_ELF),
            s["payload_size_word"]: os.path.getsize(KERNEL_BIN),
        }
        for offset, value in expected.items():
            with self.subTest(offset=hex(offset)):
                self.assertEqual(word(self.image, offset), value)
        self.assertEqual(s["boot_entry"], 0x1000)
        self.assertEqual(s["__data_file_end"], len(self.image))
        self.assertEqual(data_start + data_file_size, len(self.image))
        self.assertEqual(data_start, align(s["kernel_payload_end"], 0x1000))
        self.assertEqual(data_file_size % 0x200, 0)
        self.assertEqual(s["uefi_boot_main"] % 2, 0)
        self.assertEqual(ext % 4, 0)
        self.assertEqual(self.image[s["kernel_payload_end"]:data_start], bytes(data_start - s["kernel_payload_end"]))

    def test_tool_reads_what_the_symbols_say(self):
        _, values, _ = q.imageinfo(IMAGE)
        s = self.syms
        self.assertEqual(values["payload.start"], s["kernel_payload_start"])
        self.assertEqual(values["payload.end"], s["payload_size_word"])
        self.assertEqual(values["payload.size_word"], os.path.getsize(KERNEL_BIN))
        self.assertEqual(values["payload.uncompressed_size"], os.path.getsize(KERNEL_BIN))
        self.assertEqual(values["derived.ext_table_offset"], s["image_extension_table"])
        self.assertEqual(values["derived.data_start"], self.secs[".data"][1])
        self.assertEqual(values["derived.image_size"], word(self.image, 0x90))
        self.assertEqual(values["derived.size_without_payload"],
                         len(self.image) - (s["kernel_payload_end"] - s["kernel_payload_start"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
