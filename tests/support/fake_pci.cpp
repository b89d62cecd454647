// SPDX-License-Identifier: BSD-2-Clause
#include "tests/support/fake_pci.h"

#include <cstring>
#include <string>

namespace boot_test {

namespace {
// Models a PCI device as a bus number and two 16-bit words, installed on its own handle in the
// current fake firmware. A service function recovers its object from the protocol pointer and lets
// fw.enter end the call early with an injected status. Reads pick their word through word_at,
// while writes accept just the command word. Accesses of another shape or offset are added to the
// firmware's errors list as well as failing.
constexpr UINT32 command_offset = 0x04;
constexpr UINT32 class_offset = 0x0a;
}  // namespace

fake_pci_device::fake_pci_device(UINTN bus, UINT16 class_word, UINT16 command)
    : bus_(bus), class_word_(class_word), command_(command) {
  protocol_.GetLocation = get_location;
  protocol_.Pci.Read = read;
  protocol_.Pci.Write = write;
  fake_firmware& fw = fake_firmware::current();
  handle_ = fw.new_handle();
  fw.install_protocol(handle_, EFI_PCI_IO_PROTOCOL_GUID, &protocol_);
}

fake_pci_device& fake_pci_device::of(EFI_PCI_IO_PROTOCOL* self) {
  // The cast needs the protocol at offset 0, so a virtual function added to the class would break
  // it as surely as a field placed in front.
  return *reinterpret_cast<fake_pci_device*>(self);
}

// Null means either a failure the test asked for, which leaves no error entry, or an unknown
// offset, which does. The read turns both into EFI_DEVICE_ERROR.
UINT16* fake_pci_device::word_at(UINT32 offset) {
  if (offset == class_offset) return class_read_fails ? nullptr : &class_word_;
  if (offset == command_offset) return command_read_fails ? nullptr : &command_;
  // The offset is printed in decimal: 0x0c appears as 12.
  fake_firmware::current().errors.push_back("PCI access at offset " + std::to_string(offset));
  return nullptr;
}

EFI_STATUS EFIAPI fake_pci_device::get_location(EFI_PCI_IO_PROTOCOL* self, UINTN* segment,
                                                UINTN* bus, UINTN* device, UINTN* function) {
  fake_firmware& fw = fake_firmware::current();
  fake_pci_device& d = of(self);
  if (auto s = fw.enter("PCI.GetLocation")) return *s;
  // The output arguments stay untouched on failure.
  if (d.location_fails) return fw.leave(EFI_DEVICE_ERROR);
  *segment = 0;
  *bus = d.bus_;
  *device = 1;
  *function = 0;
  return fw.leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI fake_pci_device::read(EFI_PCI_IO_PROTOCOL* self,
                                        EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                        UINTN count, VOID* buffer) {
  fake_firmware& fw = fake_firmware::current();
  fake_pci_device& d = of(self);
  if (auto s = fw.enter("PCI.Read")) return *s;
  if (width != EfiPciIoWidthUint16 || count != 1) {
    fw.errors.push_back("PCI read not of one 16-bit word");
    return fw.leave(EFI_INVALID_PARAMETER);
  }
  UINT16* word = d.word_at(offset);
  if (word == nullptr) return fw.leave(EFI_DEVICE_ERROR);
  std::memcpy(buffer, word, sizeof *word);
  return fw.leave(EFI_SUCCESS);
}

EFI_STATUS EFIAPI fake_pci_device::write(EFI_PCI_IO_PROTOCOL* self,
                                         EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                         UINTN count, VOID* buffer) {
  fake_firmware& fw = fake_firmware::current();
  fake_pci_device& d = of(self);
  if (auto s = fw.enter("PCI.Write")) return *s;
  if (width != EfiPciIoWidthUint16 || count != 1 || offset != command_offset) {
    fw.errors.push_back("PCI write other than the command word");
    return fw.leave(EFI_INVALID_PARAMETER);
  }
  UINT16 value;
  std::memcpy(&value, buffer, sizeof value);
  // Recorded before the failure check. With command 0x0007 and write_fails set, writing 0x0003
  // adds 0x0003 to writes, but command() still returns 0x0007.
  d.writes.push_back(value);
  if (d.write_fails) return fw.leave(EFI_DEVICE_ERROR);
  d.command_ = value;
  return fw.leave(EFI_SUCCESS);
}

}  // namespace boot_test
