# SPDX-License-Identifier: BSD-2-Clause
"""The image as an EFI application under two independent firmwares from
Debian: the UEFI firmware for QEMU and U-Boot. Each boot must reach the test
kernel with the UEFI hand-over: registers, "/chosen", the final memory map
with its virtual addresses, and the configuration tables."""
import os
import struct
import tempfile
import unittest

import qemu_harness as q

CPU_STATE_GUID = "ef79e4aa-3c3d-4989-b902-07a943e550d2"
MEMRESERVE_GUID = "888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2"
MODE_SVC = 0x13
EFI_LOADER_DATA = 2
LARGE_IMAGE = "boot_image_large"  # the test kernel followed by zeros, 130 MB


class UefiBoot(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-uefi-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def boot(self, args, timeout=120):
        status, out = q.run(args, timeout=timeout)
        report = q.parse_report(out)
        self.assertIn("verdict", report, out)
        return report, out

    def assert_uefi_hand_over(self, report):
        self.assertEqual(report["verdict"], "pass", report)
        self.assertEqual(int(report["r0"], 16), 0)
        self.assertEqual(int(report["r1"], 16), 0xffffffff)
        self.assertEqual(int(report["sctlr"], 16) & 0x5, 0)
        self.assertEqual(report["check_uefi_system_table_signature"], "ok")
        tables = [v.split("@")[0] for v in q.indexed(report, "cfg")]
        self.assertIn(CPU_STATE_GUID, tables)
        self.assertIn(MEMRESERVE_GUID, tables)
        # Both halves of the processor state record are filled.
        self.assertEqual(int(report["cpu_state.entry_psr"], 16) & 0x1f, MODE_SVC)
        self.assertEqual(int(report["cpu_state.exit_psr"], 16) & 0x1f, MODE_SVC)
        self.assertNotEqual(int(report["cpu_state.exit_sctlr"], 16), 0)

    def assert_virtual_map(self, report, novamap=False):
        descriptors = q.runtime_descriptors(report)
        self.assertTrue(descriptors, report)
        virtual = [virt for _, virt, _ in descriptors]
        if novamap:
            self.assertEqual(virtual, [phys for phys, _, _ in descriptors])
        else:
            self.assertEqual(virtual, q.expected_virtual_addresses(descriptors))

    def test_aavmf_boot(self):
        report, out = self.boot(q.aavmf_args(self.dir, "console=ttyAMA0 first line\nsecond line"))
        self.assert_uefi_hand_over(report)
        self.assertIn("EFI stub: Booting Kalvo Kernel...", out)
        self.assertIn("EFI stub: Exiting boot services...", out)
        self.assertEqual(report["chosen.bootargs"], "console=ttyAMA0 first line")
        self.assertEqual(int(report["entry"], 16) & 0x1fffff, 0x8000)
        self.assert_virtual_map(report)

    def test_aavmf_novamap_and_quiet(self):
        report, out = self.boot(q.aavmf_args(self.dir, "efi=novamap quiet"))
        self.assert_uefi_hand_over(report)
        self.assert_virtual_map(report, novamap=True)
        self.assertNotIn("EFI stub: Booting Kalvo Kernel...", out)
        # The entry message comes before the options are read.
        self.assertIn("EFI stub: Entering in SVC mode with MMU enabled", out)

    def test_aavmf_boot_of_a_large_kernel(self):
        # The kernel is decompressed up to its end and then its bss is used:
        # both must lie in what the stub reserved, far past 32 MiB.
        image = os.path.join(q.IMAGE_DIR, "image", LARGE_IMAGE + ".img")
        syms = q.symbols(os.path.join(q.IMAGE_DIR, "image", LARGE_IMAGE + ".elf"))
        with open(image, "rb") as f:
            data = f.read()
        size = struct.unpack_from("<I", data, syms["payload_size_word"])[0]
        bss = struct.unpack_from("<I", data, syms["kernel_bss_size_word"])[0]
        self.assertEqual(size, 130000000)

        report, out = self.boot(q.aavmf_args(self.dir, "console=ttyAMA0", image=image, memory="1G"),
                                timeout=60)
        self.assert_uefi_hand_over(report)
        entry = int(report["entry"], 16)
        self.assertEqual(entry & 0x1fffff, 0x8000)
        start, pages, kind = (int(v, 16) for v in report["mmap_kernel"].split(","))
        self.assertEqual(kind, EFI_LOADER_DATA)
        self.assertGreaterEqual(start + pages * 4096, entry + size + bss, report["mmap_kernel"])

    def test_uboot_bootefi(self):
        environment = {
            "bootdelay": "0",
            "bootargs": "console=ttyAMA0 from-uboot",
            "bootcmd": "virtio scan; load virtio 0 0x42000000 boot.efi; "
                       "bootefi 0x42000000 ${fdtcontroladdr}",
        }
        args = q.uboot_args(self.dir, environment, [("boot.efi", q.image_path())])
        report, out = self.boot(args)
        self.assert_uefi_hand_over(report)
        self.assertEqual(report["chosen.bootargs"], "console=ttyAMA0 from-uboot")
        # U-Boot supports SetVirtualAddressMap: the map carries the stub's addresses.
        self.assert_virtual_map(report)


if __name__ == "__main__":
    unittest.main(verbosity=2)
