"""The stub's sources under real firmware: the initrd through the firmware's
LoadFile2 provider on the initrd media path, the firmware's own device tree,
"dtb=" files read from the boot volume (through the UEFI shell and a
startup.nsh), the random seed table from a virtio RNG, and the TPM event log
table from U-Boot with a software TPM. Every QEMU and swtpm run is bounded in
time; files live in a temporary directory per test."""
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import qemu_harness as q

SEED_GUID = "1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b"
TPM_LOG_GUID = "b7799cb0-eca2-4943-9667-1fae07b747fa"
MARKER = "kalvo-test,marker"


def fnv1a(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h


class UefiSources(unittest.TestCase):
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

    # ---------------------------------------------------------------- AAVMF, -kernel

    def test_initrd_through_the_media_path_and_the_firmware_tree(self):
        initrd, data = self.initrd_file(300001)
        report, out = self.boot(q.aavmf_args(self.dir, "console=ttyAMA0", extra=["-initrd", initrd]))
        self.assertIn("EFI stub: Loaded initrd from KALVO_EFI_INITRD_MEDIA_GUID device path", out)
        self.assertIn("EFI stub: Using DTB from configuration table", out)
        start = int(report["chosen.kalvo,initrd-start"], 16)
        end = int(report["chosen.kalvo,initrd-end"], 16)
        self.assertEqual(end - start, len(data))
        self.assertEqual(start % 4096, 0, "the initrd starts on a page")
        self.assertEqual(int(report["initrd_size"], 16), len(data))
        self.assertEqual(int(report["initrd_fnv1a"], 16), fnv1a(data), "initrd bytes changed")
        # Below the limit: the kernel base rounded down to 4 MB, plus 512 MB.
        limit = (int(report["entry"], 16) & ~0x3FFFFF) + 0x20000000
        self.assertLessEqual(end, limit)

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
        disk = self.path("disk.img")
        with open(disk, "wb") as f:
            f.truncate(32 << 20)
        subprocess.run(["mkfs.vfat", "-n", "BOOT", disk], check=True, capture_output=True, timeout=60)
        with open(self.path("startup.nsh"), "w", newline="\r\n") as f:
            f.write("fs0:\n%s\nreset\n" % command)
        for name, path in files + [("startup.nsh", self.path("startup.nsh")), ("boot.efi", q.image_path())]:
            subprocess.run(["mcopy", "-i", disk, path, "::" + name], check=True, timeout=60)
        args = q.aavmf_args(self.dir)
        kernel = args.index("-kernel")
        del args[kernel:kernel + 2]
        args += ["-drive", "if=none,file=%s,format=raw,id=hd" % disk,
                 "-device", "virtio-blk-device,drive=hd"]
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

    # ---------------------------------------------------------------- U-Boot with a software TPM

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
        environment = {
            "bootdelay": "0",
            "bootargs": "console=ttyAMA0",
            "bootcmd": "virtio scan; load virtio 0 0x42000000 boot.efi; bootefi 0x42000000 ${fdtcontroladdr}",
        }
        tpm = ["-chardev", "socket,id=chrtpm,path=%s" % sock, "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
               "-device", "tpm-tis-device,tpmdev=tpm0"]
        args = q.uboot_args(self.dir, environment, [("boot.efi", q.image_path())], extra=tpm)
        report, _ = self.boot(args)
        self.assertIn(TPM_LOG_GUID, self.tables(report))
        self.assertEqual(int(report["tpm_log_format"], 16), 2)
        self.assertGreater(int(report["tpm_log_size"], 16), 0)
        self.assertEqual(report["check_tpm_log_spec_id"], "ok")


if __name__ == "__main__":
    unittest.main(verbosity=2)
