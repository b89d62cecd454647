// SPDX-License-Identifier: BSD-2-Clause
#include "fake_load_file2.h"

#include <cstring>
#include <stdexcept>

namespace boot_test {

namespace {

// Puts one LoadFile2 provider into the fake firmware and answers its calls from a byte vector. The
// service function is static, so it finds the object through this pointer, which the constructor
// sets and the destructor clears. A call that fw_.enter does not end with a status of its own has
// its arguments checked, is recorded in calls and finishes through fw_.leave.
fake_load_file2* instance = nullptr;

// The length is little-endian in bytes 2 and 3, so 20, 0 gives 20.
size_t node_length(const uint8_t* node) { return node[2] | node[3] << 8; }

// The path's bytes up to and with its end node.
bytes device_path_bytes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  auto* p = reinterpret_cast<const uint8_t*>(path);
  size_t total = 0;
  for (;;) {
    size_t len = node_length(p + total);
    bool end = p[total] == END_DEVICE_PATH_TYPE;
    // A node header takes four bytes. A length of 0 still moves on by 4, or the loop would stay on
    // this node forever.
    total += len < 4 ? 4 : len;
    if (end) break;
  }
  return bytes(p, p + total);
}

}  // namespace

bytes initrd_media_device_path() {
  // 20 is the 4-byte node header plus the 16-byte GUID.
  bytes path = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0};
  const auto* guid = reinterpret_cast<const uint8_t*>(&KALVO_EFI_INITRD_MEDIA_GUID);
  path.insert(path.end(), guid, guid + sizeof(EFI_GUID));
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return path;
}

struct load_file2_services {
  static EFI_STATUS EFIAPI load_file(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* path,
                                     BOOLEAN boot_policy, UINTN* size, VOID* buffer) {
    auto& p = fake_load_file2::current();
    if (auto st = p.fw_.enter("LoadFile2.LoadFile")) return *st;
    if (self != &p.protocol_ || path == nullptr || size == nullptr) return p.fw_.leave(EFI_INVALID_PARAMETER);
    // Recorded before *size is overwritten below, and also when the call then fails.
    p.calls.push_back({device_path_bytes(path), boot_policy, *size, buffer != nullptr});
    // A buffer that is too short gets the probe's answer: with 100 bytes of data and *size 64,
    // *size becomes 100 if probe_status is EFI_BUFFER_TOO_SMALL.
    if (buffer == nullptr || *size < p.data_.size()) {
      if (p.probe_status == EFI_BUFFER_TOO_SMALL) *size = p.data_.size();
      return p.fw_.leave(p.probe_status);
    }
    if (p.load_status != EFI_SUCCESS) return p.fw_.leave(p.load_status);
    if (!p.data_.empty()) std::memcpy(buffer, p.data_.data(), p.data_.size());
    *size = p.reported_size.value_or(p.data_.size());
    return p.fw_.leave(EFI_SUCCESS);
  }
};

fake_load_file2::fake_load_file2(fake_firmware& fw, bytes data, bytes path)
    : fw_(fw), data_(std::move(data)) {
  // Thrown before instance changes, so the first provider stays registered.
  if (instance != nullptr) throw std::logic_error("one fake LoadFile2 provider at a time");
  instance = this;
  protocol_.LoadFile = load_file2_services::load_file;
  handle_ = fw.new_handle();
  fw.install_protocol(handle_, EFI_DEVICE_PATH_PROTOCOL_GUID, fw.firmware_copy(path));
  fw.install_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &protocol_);
}

fake_load_file2::~fake_load_file2() { instance = nullptr; }

fake_load_file2& fake_load_file2::current() {
  if (instance == nullptr) throw std::logic_error("no fake LoadFile2 provider");
  return *instance;
}

}  // namespace boot_test
