# SPDX-License-Identifier: BSD-2-Clause
"""Graphics modes, the framebuffer description and the PCI bus-master
shutdown under Debian's UEFI firmware for QEMU: with a ramfb display (three
modes, 640x480, 800x600 current and 1024x768, all blue-green-red), with a
virtio GPU (Blt-only modes) and with a PCI-to-PCI bridge in front of a
device. The test kernel reports the framebuffer record field by field and
the bridge's command register."""
import tempfile
import unittest

import qemu_harness as q

FRAMEBUFFER_GUID = "e03fc20a-85dc-406e-b90e-4ab502371d95"
RAMFB = ["-device", "ramfb"]
VIRTIO_GPU = ["-device", "virtio-gpu-pci"]
BRIDGE = ["-device", "pci-bridge,chassis_nr=1,id=br1", "-device", "virtio-rng-pci,bus=br1,addr=3"]
BUS_MASTER = 0x4
# Blue-green-red, 8 bits each: (size | position << 8) of red, green, blue, reserved.
BGR_CHANNELS = {"fb.red": 0x1008, "fb.green": 0x0808, "fb.blue": 0x0008, "fb.reserved": 0x1808}


class UefiGraphics(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="boot-uefi-graphics-")

    def tearDown(self):
        self.tmp.cleanup()

    def boot(self, append, devices, timeout=120):
        status, out = q.run(q.aavmf_args(self.tmp.name, append, extra=devices), timeout=timeout)
        report = q.parse_report(out)
        self.assertEqual(report.get("verdict"), "pass", out)
        return report, out

    def framebuffer_tables(self, report):
        return [v for v in q.indexed(report, "cfg") if v.split("@")[0] == FRAMEBUFFER_GUID]

    def assert_framebuffer(self, report, width, height):
        self.assertEqual(len(self.framebuffer_tables(report)), 1, report)
        field = lambda name: int(report[name], 16)
        self.assertEqual(field("fb.display_kind"), 0x70)
        self.assertEqual(field("fb.width"), width)
        self.assertEqual(field("fb.height"), height)
        self.assertEqual(field("fb.depth"), 32)
        self.assertEqual(field("fb.line_length"), width * 4)
        self.assertEqual(field("fb.size"), width * 4 * height)
        for name, value in BGR_CHANNELS.items():
            self.assertEqual(field(name), value, name)
        self.assertEqual(field("fb.word_32"), 1)
        self.assertEqual(field("fb.base_high"), 0)
        self.assertEqual(field("fb.flags"), 1)
        self.assertNotEqual(field("fb.base_low"), 0)
        self.assertEqual(report["check_fb_unused_zero"], "ok")

    def test_ramfb_current_mode_is_described(self):
        report, out = self.boot("console=ttyAMA0", RAMFB)
        self.assert_framebuffer(report, 800, 600)
        self.assertNotIn("Available graphics modes", out)

    def test_ramfb_resolution_and_auto_switch_modes(self):
        for items in ("1024x768", "1024x768-bgr", "auto", "mode=2"):
            with self.subTest(items=items):
                report, out = self.boot("video=efifb:" + items, RAMFB)
                self.assert_framebuffer(report, 1024, 768)
                self.assertNotIn("ERROR", out)

    def test_ramfb_unknown_request_keeps_the_mode(self):
        for items, message in (("1920x1080", "EFI stub: ERROR: Couldn't find requested mode"),
                               ("1024x768-rgb", "EFI stub: ERROR: Couldn't find requested mode"),
                               ("mode=3", "EFI stub: ERROR: Requested mode is invalid")):
            with self.subTest(items=items):
                report, out = self.boot("video=efifb:" + items, RAMFB)
                self.assertIn(message, out)
                self.assert_framebuffer(report, 800, 600)

    def test_ramfb_list_shows_the_modes_and_goes_on_after_ten_seconds(self):
        report, out = self.boot("video=efifb:list", RAMFB)
        lines = [line.rstrip("\r") for line in out.splitlines()]
        start = next(i for i, line in enumerate(lines) if "Available graphics modes" in line)
        self.assertEqual(lines[start:start + 8], [
            # Firmware escape sequences may precede the first line.
            lines[start][:lines[start].index("Available")] + "Available graphics modes are 0-2",
            "  * = current mode",
            "  - = unusable mode",
            "Mode   0   : Resolution 640x480-bgr",
            "Mode   1 * : Resolution 800x600-bgr",
            "Mode   2   : Resolution 1024x768-bgr",
            "",
            "Press any key to continue (or wait 10 seconds)",
        ])
        self.assertNotIn("Unable to read key", out)
        self.assert_framebuffer(report, 800, 600)

    def test_blt_only_output_gives_no_table(self):
        for append in ("console=ttyAMA0", "video=efifb:list"):
            with self.subTest(append=append):
                report, out = self.boot(append, VIRTIO_GPU)
                self.assertEqual(self.framebuffer_tables(report), [])
                self.assertNotIn("fb.width", report)
                self.assertNotIn("Available graphics modes", out)

    def test_bridge_stops_bus_mastering_only_when_asked(self):
        for append, mastering in (("console=ttyAMA0", True),
                                  ("efi=disable_early_pci_dma", False),
                                  ("efi=disable_early_pci_dma,no_disable_early_pci_dma", True)):
            with self.subTest(append=append):
                report, out = self.boot(append, BRIDGE)
                self.assertEqual(int(report["pci_bridge_count"], 16), 1, report)
                device, command = report["pci_bridge.0"].split(",")
                self.assertEqual(bool(int(command, 16) & BUS_MASTER), mastering, report)
                self.assertNotIn("ERROR", out)


if __name__ == "__main__":
    unittest.main()
