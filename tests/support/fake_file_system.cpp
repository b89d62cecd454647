// SPDX-License-Identifier: BSD-2-Clause
#include "fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

namespace boot_test {

namespace {

// Serves a small file system to code that calls it through EFI protocol tables. The service
// functions are static and carry no context, so they reach the one live object through this
// pointer, which the constructor sets and the destructor clears. OpenVolume creates a root handle,
// Open pairs a handle with a stored file, and GetInfo and Read then work from that handle's
// record. Misuse is collected as text in errors, and the destructor turns it into test failures.
fake_file_system* instance = nullptr;

// The name GetInfo reports: the last component of the path.
std::u16string base_name(const std::u16string& path) {
  // "boot\\a.dtb" gives "a.dtb"; a path without a backslash is returned whole.
  size_t at = path.find_last_of(u'\\');
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

}  // namespace

struct file_system_services {
  static fake_file_system& fs() { return fake_file_system::current(); }

  static EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    auto& s = fs();
    if (auto st = s.fw_.enter("SFS.OpenVolume")) return *st;
    if (self != &s.protocol_ || root == nullptr) return s.fw_.leave(EFI_INVALID_PARAMETER);
    *root = s.new_handle(nullptr, u"\\");
    ++s.volumes_opened;
    return s.fw_.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI open(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** out, const CHAR16* name,
                                UINT64 mode, UINT64 attributes) {
    auto& s = fs();
    if (auto st = s.fw_.enter("File.Open")) return *st;
    auto* r = s.record_of(self);
    if (r == nullptr || out == nullptr || name == nullptr) return s.fw_.leave(EFI_INVALID_PARAMETER);
    // Logged before the lookup, so names that turn out not to exist are listed too.
    s.opened.push_back(name);
    s.open_calls.push_back({mode, attributes});
    auto it = s.files_.find(name);
    if (it == s.files_.end()) return s.fw_.leave(EFI_NOT_FOUND);
    *out = s.new_handle(&it->second, name);
    return s.fw_.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI close(EFI_FILE_PROTOCOL* self) {
    auto& s = fs();
    // Close always closes the handle, whatever it reports.
    auto injected = s.fw_.enter("File.Close");
    // Looked up even when a fault is injected, so a second Close is still noticed.
    auto* r = s.record_of(self);
    if (r == nullptr) return injected ? *injected : s.fw_.leave(EFI_INVALID_PARAMETER);
    r->closed = true;
    return injected ? *injected : s.fw_.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI get_info(EFI_FILE_PROTOCOL* self, const EFI_GUID* type, UINTN* size, VOID* buffer) {
    auto& s = fs();
    if (auto st = s.fw_.enter("File.GetInfo")) return *st;
    auto* r = s.record_of(self);
    if (r == nullptr || type == nullptr || size == nullptr) return s.fw_.leave(EFI_INVALID_PARAMETER);
    if (!efi_guid_equal(*type, EFI_FILE_INFO_ID)) return s.fw_.leave(EFI_UNSUPPORTED);
    s.info_sizes.push_back(*size);
    const std::u16string name = r->target ? r->target->info_name : u"\\";
    // The name is counted with its terminating NUL: "a.dtb" adds 6 * 2 = 12 bytes to the fixed
    // part.
    const UINTN need = EFI_FILE_INFO_FIXED_SIZE + (name.size() + 1) * sizeof(char16_t);
    if (*size < need) {
      *size = need;
      return s.fw_.leave(EFI_BUFFER_TOO_SMALL);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, need);
    auto* info = static_cast<EFI_FILE_INFO*>(buffer);
    info->Size = need;
    info->FileSize = r->target ? r->target->file_size : 0;
    // Rounds up to whole 512-byte blocks: 513 becomes 1024, 512 stays 512 and 0 stays 0.
    info->PhysicalSize = (info->FileSize + 511) & ~uint64_t(511);
    info->Attribute = r->target ? EFI_FILE_ARCHIVE : EFI_FILE_DIRECTORY;
    std::memcpy(out + EFI_FILE_INFO_FIXED_SIZE, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    *size = need;
    return s.fw_.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI read(EFI_FILE_PROTOCOL* self, UINTN* size, VOID* buffer) {
    auto& s = fs();
    if (auto st = s.fw_.enter("File.Read")) return *st;
    auto* r = s.record_of(self);
    if (r == nullptr || size == nullptr || r->target == nullptr) return s.fw_.leave(EFI_INVALID_PARAMETER);
    const bytes& data = r->target->data;
    // file_size can be set below the data's length, so the min keeps this subtraction from
    // wrapping once position has passed it.
    const uint64_t left = r->target->file_size - std::min(r->position, r->target->file_size);
    if (*size > left)
      s.errors.push_back("Read of " + std::to_string(*size) + " bytes with " + std::to_string(left) + " left");
    // Delivery is bounded by the real data, not by file_size: with file_size 100 and 60 bytes of
    // data, a read of 100 delivers 60.
    size_t n = std::min<size_t>(*size, data.size() - std::min<size_t>(r->position, data.size()));
    if (r->target->read_chunk != 0) n = std::min(n, r->target->read_chunk);
    if (n != 0) std::memcpy(buffer, data.data() + r->position, n);
    // Advances by the bytes delivered; the overstated count affects just the size reported.
    r->position += n;
    *size = n != 0 ? n + r->target->overstated : 0;
    return s.fw_.leave(EFI_SUCCESS);
  }
};

fake_file_system::fake_file_system(fake_firmware& fw) : fw_(fw) {
  if (instance != nullptr) throw std::logic_error("one fake file system at a time");
  instance = this;
  protocol_.Revision = 0x00010000;
  protocol_.OpenVolume = file_system_services::open_volume;
  handle_ = fw.new_handle();
  fw.install_protocol(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &protocol_);
  fw.loaded_image().DeviceHandle = handle_;
}

fake_file_system::~fake_file_system() {
  EXPECT_EQ(open_handles(), 0u) << "file handles left open";
  // The message is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  instance = nullptr;
}

fake_file_system& fake_file_system::current() {
  if (instance == nullptr) throw std::logic_error("no fake file system");
  return *instance;
}

fake_file_system::file& fake_file_system::add_file(const std::u16string& name, bytes data) {
  // Taken before data is moved into the entry, since the moved-from vector no longer holds the
  // size.
  const uint64_t size = data.size();
  return files_[name] = {std::move(data), size, 0, base_name(name)};
}

size_t fake_file_system::open_handles() const {
  return std::count_if(handles_.begin(), handles_.end(), [](const handle_record& r) { return !r.closed; });
}

fake_file_system::handle_record* fake_file_system::record_of(EFI_FILE_PROTOCOL* self) {
  // Compares addresses without reading through self, so an unknown pointer is reported and not
  // followed. A closed record is still returned, along with an error.
  for (auto& r : handles_)
    if (&r.protocol == self) {
      if (r.closed) errors.push_back("call on a closed handle");
      return &r;
    }
  errors.push_back("call on an unknown file handle");
  return nullptr;
}

EFI_FILE_PROTOCOL* fake_file_system::new_handle(const file* target, const std::u16string& name) {
  handle_record r{};
  r.protocol.Revision = 0x00010000;
  r.protocol.Open = file_system_services::open;
  r.protocol.Close = file_system_services::close;
  r.protocol.Read = file_system_services::read;
  r.protocol.GetInfo = file_system_services::get_info;
  r.target = target;
  r.name = name;
  // A deque keeps its elements in place on push_back, so handles given out earlier stay valid. The
  // address returned must be that of the stored copy, not of r.
  handles_.push_back(r);
  return &handles_.back().protocol;
}

}  // namespace boot_test
