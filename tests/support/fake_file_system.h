// SPDX-License-Identifier: BSD-2-Clause
// A simple file system for the fake firmware: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL
// on a handle of its own (made the loaded image's DeviceHandle) with a root
// directory of named files. Every call goes through the fake's call record
// and fault injection ("SFS.OpenVolume", "File.Open", "File.GetInfo",
// "File.Read", "File.Close"); handles left open or closed twice are reported,
// and so is a Read that asks for more than the file has left by its size.
#pragma once
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_firmware.h"

namespace boot_test {

class fake_file_system {
 public:
  struct file {
    bytes data;
    uint64_t file_size;  // what GetInfo reports (the data's size unless changed)
    size_t read_chunk;   // most bytes one Read delivers, 0 for no limit
    std::u16string info_name;  // the name GetInfo reports (the last path component)
    size_t overstated = 0;     // bytes a Read that delivers any reports beyond them
  };

  explicit fake_file_system(fake_firmware& fw);
  ~fake_file_system();
  fake_file_system(const fake_file_system&) = delete;
  fake_file_system& operator=(const fake_file_system&) = delete;

  static fake_file_system& current();

  // Names are the full paths that Open receives ("boot\\a.dtb").
  file& add_file(const std::u16string& name, bytes data);

  std::vector<std::u16string> opened;  // names passed to Open, in order
  struct open_call {
    uint64_t mode;
    uint64_t attributes;
  };
  std::vector<open_call> open_calls;
  std::vector<UINTN> info_sizes;       // BufferSize of each GetInfo
  unsigned volumes_opened = 0;

  // Handles (root and files) not closed yet.
  size_t open_handles() const;
  std::vector<std::string> errors;

  EFI_HANDLE handle() const { return handle_; }

 private:
  friend struct file_system_services;
  struct handle_record {
    EFI_FILE_PROTOCOL protocol;
    const file* target;  // null for the root directory
    std::u16string name;
    uint64_t position;
    bool closed;
  };
  handle_record* record_of(EFI_FILE_PROTOCOL* self);
  EFI_FILE_PROTOCOL* new_handle(const file* target, const std::u16string& name);

  fake_firmware& fw_;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol_{};
  EFI_HANDLE handle_ = nullptr;
  std::map<std::u16string, file> files_;
  std::deque<handle_record> handles_;
};

}  // namespace boot_test
