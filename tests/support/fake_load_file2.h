// SPDX-License-Identifier: BSD-2-Clause
// An initrd provider for the fake firmware: a handle with a device path and
// EFI_LOAD_FILE2_PROTOCOL ("LoadFile2.LoadFile" in the call record) that
// answers a size probe with EFI_BUFFER_TOO_SMALL and then fills the buffer.
#pragma once
#include <optional>
#include <vector>

#include "fake_firmware.h"

namespace boot_test {

// The initrd media device path: vendor media node with the initrd GUID and
// the end node.
bytes initrd_media_device_path();

class fake_load_file2 {
 public:
  // Installed on a handle whose device path is path (the initrd media path
  // unless given).
  fake_load_file2(fake_firmware& fw, bytes data, bytes path = initrd_media_device_path());
  ~fake_load_file2();
  fake_load_file2(const fake_load_file2&) = delete;
  fake_load_file2& operator=(const fake_load_file2&) = delete;

  static fake_load_file2& current();

  // The answer to a probe (no buffer); EFI_BUFFER_TOO_SMALL by default.
  EFI_STATUS probe_status = EFI_BUFFER_TOO_SMALL;
  // The answer to a load into a buffer, and the byte count it reports
  // (the data's size unless set).
  EFI_STATUS load_status = EFI_SUCCESS;
  std::optional<UINTN> reported_size;

  struct load_call {
    bytes file_path;  // the device path passed, up to and with its end node
    BOOLEAN boot_policy;
    UINTN size;       // BufferSize on entry
    bool buffer;      // a buffer was passed
  };
  std::vector<load_call> calls;

  EFI_HANDLE handle() const { return handle_; }
  const bytes& data() const { return data_; }

 private:
  friend struct load_file2_services;
  fake_firmware& fw_;
  bytes data_;
  EFI_LOAD_FILE2_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace boot_test
