// SPDX-License-Identifier: BSD-2-Clause
// Initrd from the LoadFile2 provider that a boot component installs on the
// initrd media device path: its size is probed, pages below the limit are
// taken and the provider fills them.
#include "uefi/initrd.h"

#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/system_table.h"

namespace {

// Vendor media node with KALVO_EFI_INITRD_MEDIA_GUID, then the end node.
alignas(4) constexpr UINT8 initrd_media_device_path[24] = {
    MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0,
    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
    0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68,
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0,
};

// EFI_NOT_FOUND from the lookup or the allocation: no initrd, not an error.
EFI_STATUS no_initrd_unless_error(EFI_STATUS status, uint32_t* address, uint32_t* size,
                                  uint32_t* allocated) {
  if (status != EFI_NOT_FOUND) return status;
  *address = 0;
  *size = 0;
  *allocated = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS initrd_via_load_file2(uint32_t* address, uint32_t* size, uint32_t limit,
                                 uint32_t* allocated) {
  if (address == nullptr || size == nullptr || allocated == nullptr) return EFI_INVALID_PARAMETER;
  EFI_BOOT_SERVICES* bs = boot_services();

  // The firmware only reads the path; it advances the pointer past the part
  // that matched, leaving the file path for LoadFile.
  auto* path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(initrd_media_device_path));
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &path, &handle);
  if (status != EFI_SUCCESS) return no_initrd_unless_error(status, address, size, allocated);

  EFI_LOAD_FILE2_PROTOCOL* provider = nullptr;
  status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, reinterpret_cast<VOID**>(&provider));
  if (status != EFI_SUCCESS) return no_initrd_unless_error(status, address, size, allocated);

  UINTN probed = 0;
  status = provider->LoadFile(provider, path, false, &probed, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;

  const uint32_t probed_size = static_cast<uint32_t>(probed);
  uint32_t initrd = 0;
  status = allocate_below_limit(probed_size, &initrd, limit);
  if (status != EFI_SUCCESS) return no_initrd_unless_error(status, address, size, allocated);

  // A load larger than the probe would tell the kernel of an initrd that
  // runs past the pages.
  UINTN loaded = probed;
  status = provider->LoadFile(provider, path, false, &loaded, physical_pointer(initrd));
  if (status != EFI_SUCCESS || loaded > probed) {
    free_covering_pages(probed_size, initrd);
    return EFI_LOAD_ERROR;
  }

  *address = initrd;
  *size = static_cast<uint32_t>(loaded);
  *allocated = probed_size;
  print_message(MESSAGE_INFO "Loaded initrd from KALVO_EFI_INITRD_MEDIA_GUID device path\n");
  return EFI_SUCCESS;
}
