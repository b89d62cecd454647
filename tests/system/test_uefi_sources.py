# SPDX-License-Identifier: BSD-2-Clause
"""The stub's sources under real firmware: the initrd through the firmware's
LoadFile2 provider on the initrd media path, the firmware's own device tree,
"dtb=" files read from the boot volume (through the UEFI shell and a
startup.nsh), the random seed table from a virtio RNG; under U-Boot the
random seed table from its RNG protocol, the initrd that its boot manager
offers for a Boot#### option, and the TPM event log table with a software TPM.
Every QEMU and swtpm run is bounded in time; files live in a temporary
directory per test."""
import os
import random
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import uuid

import qemu_harness as q

SEED_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
TPM_LOG_GUID = "b7799cb0-eca2-4943-9667-1fae07b747fa"
MARKER = "kalvo-test,marker"
INITRD_MEDIA_GUID = "5568e427-68fc-4f3d-ac74-ca555231cc68"
# U-Boot names the first virtio disk by its root node and a block-device node
# carrying the device number; the FAT spans the whole disk, so no HD node.
UBOOT_ROOT_GUID = "e61d73b9-a384-4acc-aeab-82e828f3628b"
UBOOT_VIRTIO_BLK_GUID = "63293792-adf5-9325-b99f-4e0e455c1b1e"
LOAD_OPTION_ACTIVE = 1
UBOOT_BOOTEFI = "load virtio 0 0x42000000 boot.efi; bootefi 0x42000000 ${fdtcontroladdr}"


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


def device_path_node(kind, subtype, body=b""):
    return struct.pack("<BBH", kind, subtype, 4 + len(body)) + body


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def uboot_disk_file(name):
    """Device path of a file on U-Boot's first virtio disk, without an end node."""
    return (device_path_node(0x01, 0x04, uuid.UUID(UBOOT_ROOT_GUID).bytes_le)
            + device_path_node(0x01, 0x04, uuid.UUID(UBOOT_VIRTIO_BLK_GUID).bytes_le + b"\0")
            + device_path_node(0x04, 0x04, utf16z(name)))


def load_option(description, paths, options):
    """An active EFI_LOAD_OPTION: paths become the instances of its
    FilePathList, options (a command line) its OptionalData in UTF-16."""
    path_list = device_path_node(0x7F, 0x01).join(paths) + device_path_node(0x7F, 0xFF)
    return (struct.pack("<IH", LOAD_OPTION_ACTIVE, len(path_list)) + utf16z(description)
            + path_list + utf16z(options))


class SourcesCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-sources-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def boot(self, args, timeout=120, reaches_kernel=True):
        _, out = q.run(args, timeout=timeout)
        report = q.parse_report(out)
        if reaches_kernel:
            self.assertEqual(report.get("verdict"), "pass", out)
        return report, out

    def tables(self, report):
        return [v.split("@")[0] for v in q.indexed(report, "cfg")]

    def initrd_file(self, size):
        data = bytes(random.Random(size).getrandbits(8) for _ in range(size))
        with open(self.path("initrd.bin"), "wb") as f:
            f.write(data)
        return self.path("initrd.bin"), data

    def assert_initrd(self, report, data):
        start = int(report["chosen.kalvo,initrd-start"], 16)
        end = int(report["chosen.kalvo,initrd-end"], 16)
        self.assertEqual(end - start, len(data))
        self.assertEqual(start % 4096, 0, "the initrd starts on a page")
        self.assertEqual(int(report["initrd_size"], 16), len(data))
        self.assertEqual(int(report["initrd_fnv1a"], 16), fnv1a(data), "initrd bytes changed")
        # Below the limit: the kernel base rounded down to 4 MB, plus 512 MB.
        limit = (int(report["entry"], 16) & ~0x3FFFFF) + 0x20000000
        self.assertLessEqual(end, limit)


class UefiSources(SourcesCase):
    # ---------------------------------------------------------------- AAVMF, -kernel

    def test_initrd_through_the_media_path_and_the_firmware_tree(self):
        initrd, data = self.initrd_file(300001)
        report, out = self.boot(q.aavmf_args(self.dir, "console=ttyAMA0", extra=["-initrd", initrd]))
        self.assertIn("EFI stub: Loaded initrd from KALVO_EFI_INITRD_MEDIA_GUID device path", out)
        self.assertIn("EFI stub: Using DTB from configuration table", out)
        self.assert_initrd(report, data)

    def test_noinitrd_leaves_the_initrd_alone(self):
        initrd, _ = self.initrd_file(4096)
        report, out = self.boot(q.aavmf_args(self.dir, "noinitrd", extra=["-initrd", initrd]))
        self.assertNotIn("Loaded initrd", out)
        self.assertNotIn("chosen.kalvo,initrd-start", report)
        self.assertNotIn("initrd_size", report)

    def test_random_seed_table_from_a_virtio_rng(self):
        report, out = self.boot(q.aavmf_args(self.dir, "console=ttyAMA0",
                                             extra=["-device", "virtio-rng-device"]))
        self.assertIn(SEED_GUID, self.tables(report))
        self.assertEqual(int(report["seed_size"], 16), 32)
        self.assertGreater(int(report["seed_nonzero_bytes"], 16), 16)
        self.assertNotIn("WARNING", out)

    # ---------------------------------------------------------------- AAVMF, shell on a FAT volume

    def marked_tree(self, marker):
        """QEMU's own tree for the machine with a marker property in its root."""
        source = q.decompile_dtb(q.dump_virt_dtb(self.dir))
        at = source.index("/ {") + 3
        source = source[:at] + '\n\t%s = "%s";\n' % (MARKER, marker) + source[at:]
        return q.compile_dts(source, self.path("marked.dtb"))

    def shell_boot(self, files, command, reaches_kernel=True):
        """Boots the image from a FAT volume on virtio through AAVMF's built-in
        shell, which runs command from startup.nsh (and resets the machine,
        ending QEMU, when the image returns)."""
        with open(self.path("startup.nsh"), "w", newline="\r\n") as f:
            f.write("fs0:\n%s\nreset\n" % command)
        args = q.aavmf_args(self.dir)
        kernel = args.index("-kernel")
        del args[kernel:kernel + 2]
        args += q.fat_disk_args(self.dir, files + [("startup.nsh", self.path("startup.nsh")),
                                                   ("boot.efi", q.image_path())])
        return self.boot(args, timeout=180, reaches_kernel=reaches_kernel)

    def test_dtb_file_from_the_boot_volume(self):
        tree = self.marked_tree("from-file")
        report, out = self.shell_boot([("test.dtb", tree)], "\\boot.efi dtb=\\test.dtb console=ttyAMA0")
        self.assertIn("EFI stub: Using DTB from command line", out)
        self.assertNotIn("configuration table", out)
        self.assertEqual(q.indexed(report, "marker"), ["from-file"])
        # The shell passes the program name too.
        self.assertIn("dtb=\\test.dtb console=ttyAMA0", report["chosen.bootargs"])

    def test_two_dtb_files_are_joined(self):
        # A tree cut in two: only the two files read back to back make it
        # whole again (the first alone is shorter than its header says).
        with open(self.marked_tree("joined"), "rb") as f:
            tree = f.read()
        cut = len(tree) // 2 + 3
        for name, part in (("part1.dtb", tree[:cut]), ("part2.dtb", tree[cut:])):
            with open(self.path(name), "wb") as f:
                f.write(part)
        report, out = self.shell_boot([("part1.dtb", self.path("part1.dtb")),
                                       ("part2.dtb", self.path("part2.dtb"))],
                                      "\\boot.efi dtb=part1.dtb dtb=/part2.dtb")
        self.assertIn("EFI stub: Using DTB from command line", out)
        self.assertNotIn("Truncated", out)
        self.assertEqual(q.indexed(report, "marker"), ["joined"])

        # The first part alone is refused, and the image returns to the shell.
        report, out = self.shell_boot([("part1.dtb", self.path("part1.dtb"))], "\\boot.efi dtb=part1.dtb",
                                      reaches_kernel=False)
        self.assertIn("EFI stub: ERROR: Truncated device tree!", out)
        self.assertIn("EFI stub: ERROR: Failed to update FDT and exit boot services", out)
        self.assertNotIn("verdict", report)


    def test_dtb_file_libfdt_cannot_walk_is_refused(self):
        # A length of -12 in the memory node: libfdt's next tag would be the
        # property itself. The stub refuses the tree as invalid and returns
        # to the shell instead of looping.
        tree = q.with_property_length(self.marked_tree("damaged"), "memory@40000000", "reg", -12)
        report, out = self.shell_boot([("damaged.dtb", tree)], "\\boot.efi dtb=damaged.dtb",
                                      reaches_kernel=False)
        self.assertIn("EFI stub: Using DTB from command line", out)
        self.assertIn("EFI stub: ERROR: Device Tree header not valid!", out)
        self.assertIn("EFI stub: ERROR: Unable to construct new device tree.", out)
        self.assertIn("EFI stub: ERROR: Failed to update FDT and exit boot services", out)
        self.assertNotIn("verdict", report)

class UbootSources(SourcesCase):
    """Debian's U-Boot, starting the image from a FAT disk on virtio."""

    def uboot_boot(self, bootcmd, files=(), extra=()):
        environment = {
            "bootdelay": "0",
            "bootargs": "console=ttyAMA0 from-environment",
            "bootcmd": "virtio scan; " + bootcmd,
        }
        args = q.uboot_args(self.dir, environment, [("boot.efi", q.image_path())] + list(files), extra)
        return self.boot(args)

    def test_random_seed_table_from_the_rng_protocol(self):
        # U-Boot offers EFI_RNG_PROTOCOL only with an RNG device; without it
        # the stub goes on silently, without a seed table.
        for rng in (True, False):
            with self.subTest(rng=rng):
                report, out = self.uboot_boot(UBOOT_BOOTEFI, extra=["-device", "virtio-rng-device"] if rng else [])
                self.assertNotIn("EFI stub: WARNING", out)
                if rng:
                    self.assertNotIn("Missing RNG device", out)
                    self.assertIn(SEED_GUID, self.tables(report))
                    self.assertEqual(int(report["seed_size"], 16), 32)
                    self.assertGreater(int(report["seed_nonzero_bytes"], 16), 16)
                else:
                    self.assertIn("Missing RNG device for EFI_RNG_PROTOCOL", out)
                    self.assertNotIn(SEED_GUID, self.tables(report))
                    self.assertNotIn("seed_size", report)

    def test_initrd_from_the_boot_manager(self):
        # U-Boot installs its LoadFile2 provider on the initrd media path only
        # when its boot manager starts a Boot#### option whose FilePathList
        # names an initrd after the image: a vendor media node with the initrd
        # GUID, then the file's full device path.
        initrd, data = self.initrd_file(300001)
        initrd_path = (device_path_node(0x04, 0x03, uuid.UUID(INITRD_MEDIA_GUID).bytes_le)
                       + uboot_disk_file("\\initrd.bin"))
        option = load_option("kalvo", [uboot_disk_file("\\boot.efi"), initrd_path],
                             "console=ttyAMA0 from-boot-option")
        with open(self.path("boot0001.bin"), "wb") as f:
            f.write(option)
        # Debian's U-Boot has no efidebug: setenv -e writes the variables from
        # memory, BootOrder being the one number 0x0001.
        bootcmd = ("load virtio 0 0x44000000 boot0001.bin; "
                   "setenv -e -nv -bs -rt -i 0x44000000:${filesize} Boot0001; "
                   "mw.w 0x44100000 1; setenv -e -nv -bs -rt -i 0x44100000:2 BootOrder; "
                   "bootefi bootmgr ${fdtcontroladdr}")
        report, out = self.uboot_boot(bootcmd, [("boot0001.bin", self.path("boot0001.bin")), ("initrd.bin", initrd)])
        self.assertIn("Booting: kalvo", out)
        self.assertIn("EFI stub: Loaded initrd from KALVO_EFI_INITRD_MEDIA_GUID device path", out)
        # The command line is the option's data, not U-Boot's bootargs.
        self.assertEqual(report["chosen.bootargs"], "console=ttyAMA0 from-boot-option")
        self.assert_initrd(report, data)

    # ---------------------------------------------------------------- with a software TPM

    def start_swtpm(self):
        state = tempfile.mkdtemp(prefix="swtpm-", dir=self.dir)
        sock = os.path.join(state, "swtpm.sock")
        proc = subprocess.Popen(
            ["swtpm", "socket", "--tpm2", "--tpmstate", "dir=%s" % state,
             "--ctrl", "type=unixio,path=%s" % sock, "--flags", "startup-clear", "--terminate"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop_swtpm, proc)
        deadline = time.time() + 30
        while not os.path.exists(sock):
            self.assertIsNone(proc.poll(), "swtpm ended early")
            self.assertLess(time.time(), deadline, "swtpm did not start")
            time.sleep(0.05)
        return sock

    @staticmethod
    def stop_swtpm(proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=10)
        proc.stdout.close()

    @unittest.skipUnless(shutil.which("swtpm"), "swtpm not installed")
    def test_tpm_event_log_table_from_uboot(self):
        sock = self.start_swtpm()
        tpm = ["-chardev", "socket,id=chrtpm,path=%s" % sock, "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
               "-device", "tpm-tis-device,tpmdev=tpm0"]
        report, _ = self.uboot_boot(UBOOT_BOOTEFI, extra=tpm)
        self.assertIn(TPM_LOG_GUID, self.tables(report))
        self.assertEqual(int(report["tpm_log_format"], 16), 2)
        self.assertGreater(int(report["tpm_log_size"], 16), 0)
        self.assertEqual(report["check_tpm_log_spec_id"], "ok")


if __name__ == "__main__":
    unittest.main(verbosity=2)
