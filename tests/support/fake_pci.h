// SPDX-License-Identifier: BSD-2-Clause
// PCI I/O devices for the fake firmware: a bus number and the two
// configuration words that the stub uses (command at 0x04, class at 0x0a),
// with failures per access. Calls are recorded as "PCI.GetLocation",
// "PCI.Read" and "PCI.Write" and take part in the fake's fault injection.
#pragma once
#include <vector>

#include "tests/support/fake_firmware.h"

namespace boot_test {

constexpr UINT16 pci_class_vga = 0x0300;
constexpr UINT16 pci_class_bridge = 0x0604;
constexpr UINT16 pci_class_network = 0x0200;
constexpr UINT16 pci_bus_master = 0x0004;

class fake_pci_device {
  // The first member: of() turns the firmware's protocol pointer back into
  // the object.
  EFI_PCI_IO_PROTOCOL protocol_{};

 public:
  // Installs the device on a new handle of the current fake firmware.
  fake_pci_device(UINTN bus, UINT16 class_word, UINT16 command);
  fake_pci_device(const fake_pci_device&) = delete;
  fake_pci_device& operator=(const fake_pci_device&) = delete;

  EFI_HANDLE handle() const { return handle_; }
  UINT16 command() const { return command_; }

  bool location_fails = false;
  bool class_read_fails = false;
  bool command_read_fails = false;
  bool write_fails = false;
  std::vector<UINT16> writes;  // command values written, failed ones included

 private:
  static EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment, UINTN* bus,
                                        UINTN* device, UINTN* function);
  static EFI_STATUS EFIAPI read(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                UINT32 offset, UINTN count, VOID* buffer);
  static EFI_STATUS EFIAPI write(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                 UINT32 offset, UINTN count, VOID* buffer);
  static fake_pci_device& of(EFI_PCI_IO_PROTOCOL* self);
  UINT16* word_at(UINT32 offset);

  UINTN bus_;
  UINT16 class_word_;
  UINT16 command_;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace boot_test
