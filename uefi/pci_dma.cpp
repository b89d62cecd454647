// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/pci_dma.h"

#include "uefi/console.h"
#include "uefi/system_table.h"

namespace {

constexpr UINT32 pci_command_offset = 0x04;
constexpr UINT32 pci_class_offset = 0x0a;  // base class high byte, sub-class low
constexpr UINT16 pci_command_bus_master = 0x0004;
constexpr UINT16 pci_class_vga = 0x0300;
constexpr UINT16 pci_class_bridge = 0x0604;

// A copy of internal linkage, reached PC-relatively like the stub's own data;
// the shared inline definition is reached through the global offset table.
constexpr EFI_GUID pci_io_protocol_guid = EFI_PCI_IO_PROTOCOL_GUID;

EFI_PCI_IO_PROTOCOL* pci_io_of(EFI_HANDLE handle) {
  void* interface = nullptr;
  if (boot_services()->HandleProtocol(handle, &pci_io_protocol_guid, &interface) !=
      EFI_SUCCESS)
    return nullptr;
  return static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
}

bool read_config_word(EFI_PCI_IO_PROTOCOL* pci, UINT32 offset, UINT16* value) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, value) == EFI_SUCCESS;
}

// Devices behind a bridge lose their drivers, which stops their DMA; the
// display keeps its driver so that the console stays.
void disconnect_off_root_bus(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  UINTN segment, bus, device, function;
  if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0)
    return;
  UINT16 class_word;
  if (!read_config_word(pci, pci_class_offset, &class_word) || class_word == pci_class_vga)
    return;
  boot_services()->DisconnectController(handle, nullptr, nullptr);
}

// A bridge without bus-mastering forwards no DMA of the devices behind it.
void stop_bridge_bus_master(EFI_HANDLE handle) {
  EFI_PCI_IO_PROTOCOL* pci = pci_io_of(handle);
  if (pci == nullptr) return;
  UINT16 class_word, command;
  if (!read_config_word(pci, pci_class_offset, &class_word) || class_word != pci_class_bridge)
    return;
  if (!read_config_word(pci, pci_command_offset, &command) ||
      (command & pci_command_bus_master) == 0)
    return;
  command &= static_cast<UINT16>(~pci_command_bus_master);
  if (pci->Pci.Write(pci, EfiPciIoWidthUint16, pci_command_offset, 1, &command) != EFI_SUCCESS)
    print_message(MESSAGE_ERROR "ERROR: Failed to disable PCI busmastering\n");
}

} // namespace

void shut_down_pci_dma() {
  EFI_BOOT_SERVICES* bs = boot_services();
  UINTN size = 0;
  EFI_STATUS status = bs->LocateHandle(ByProtocol, &pci_io_protocol_guid, nullptr, &size,
                                       nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) return;
  if (status != EFI_BUFFER_TOO_SMALL) {
    print_message(MESSAGE_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    return;
  }
  void* buffer = nullptr;
  if (bs->AllocatePool(EfiLoaderData, size, &buffer) != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  auto* handles = static_cast<EFI_HANDLE*>(buffer);
  if (bs->LocateHandle(ByProtocol, &pci_io_protocol_guid, nullptr, &size, handles) !=
      EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to locate PCI I/O handles'\n");
    bs->FreePool(buffer);
    return;
  }
  const UINTN count = size / sizeof(EFI_HANDLE);
  for (UINTN i = 0; i < count; ++i) disconnect_off_root_bus(handles[i]);
  for (UINTN i = 0; i < count; ++i) stop_bridge_bus_master(handles[i]);
  bs->FreePool(buffer);
}
