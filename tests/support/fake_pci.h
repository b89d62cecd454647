// PCI I/O devices for the fake boot services: a bus number and the two
// configuration words that the stub reads (class at 0x0a, command at 0x04),
// each access able to fail.
#pragma once
#include <vector>

#include "tests/support/fake_boot_services.h"

namespace boot_test {

struct fake_pci_device {
  EFI_PCI_IO_PROTOCOL protocol{};  // first: the stub's pointer leads back here
  UINTN bus = 0;
  UINT16 class_word = 0;
  UINT16 command = 0;
  bool location_fails = false, class_fails = false, command_fails = false, write_fails = false;
  std::vector<UINT16> writes;  // command values written

  fake_pci_device(UINTN bus_number, UINT16 class_value, UINT16 command_value)
      : bus(bus_number), class_word(class_value), command(command_value) {
    protocol.GetLocation = get_location;
    protocol.Pci.Read = config_read;
    protocol.Pci.Write = config_write;
  }
  fake_pci_device(const fake_pci_device&) = delete;

 private:
  static fake_pci_device& self(EFI_PCI_IO_PROTOCOL* p) {
    return *reinterpret_cast<fake_pci_device*>(p);
  }
  UINT16* word_at(UINT32 offset) {
    if (offset == 0x0a) return class_fails ? nullptr : &class_word;
    if (offset == 0x04) return command_fails ? nullptr : &command;
    ADD_FAILURE() << "configuration access at " << offset;
    return nullptr;
  }
  static EFI_STATUS EFIAPI get_location(EFI_PCI_IO_PROTOCOL* p, UINTN* segment, UINTN* bus,
                                        UINTN* device, UINTN* function) {
    fake_pci_device& d = self(p);
    EFI_STATUS status;
    if (fake_boot_services::get().fails("GetLocation", &status)) return status;
    if (d.location_fails) return EFI_DEVICE_ERROR;
    *segment = 0;
    *bus = d.bus;
    *device = 1;
    *function = 0;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI config_read(EFI_PCI_IO_PROTOCOL* p, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                       UINT32 offset, UINTN count, VOID* buffer) {
    fake_pci_device& d = self(p);
    EFI_STATUS status;
    if (fake_boot_services::get().fails("Pci.Read", &status)) return status;
    EXPECT_EQ(width, EfiPciIoWidthUint16);
    EXPECT_EQ(count, 1u);
    UINT16* word = d.word_at(offset);
    if (word == nullptr) return EFI_DEVICE_ERROR;
    std::memcpy(buffer, word, sizeof *word);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI config_write(EFI_PCI_IO_PROTOCOL* p, EFI_PCI_IO_PROTOCOL_WIDTH width,
                                        UINT32 offset, UINTN count, VOID* buffer) {
    fake_pci_device& d = self(p);
    EFI_STATUS status;
    if (fake_boot_services::get().fails("Pci.Write", &status)) return status;
    EXPECT_EQ(width, EfiPciIoWidthUint16);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(offset, 0x04u);
    UINT16 value;
    std::memcpy(&value, buffer, sizeof value);
    d.writes.push_back(value);
    if (d.write_fails) return EFI_DEVICE_ERROR;
    d.command = value;
    return EFI_SUCCESS;
  }
};

inline EFI_HANDLE add_pci_handle(fake_boot_services& fw, fake_pci_device& device) {
  EFI_HANDLE h = fw.add_handle();
  fw.install(h, EFI_PCI_IO_PROTOCOL_GUID, &device.protocol);
  return h;
}

} // namespace boot_test
