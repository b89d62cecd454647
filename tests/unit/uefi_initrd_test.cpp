// SPDX-License-Identifier: BSD-2-Clause
// Initrd through the LoadFile2 provider on the initrd media device path:
// the path constant, the size probe, the load and every failure row.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/fake_firmware.h"
#include "tests/support/fake_load_file2.h"
#include "uefi/initrd.h"
#include "uefi/memory.h"

namespace boot_test {
namespace {

// Drives initrd_via_load_file2 against a fake firmware and a fake LoadFile2 provider, and checks
// both the values it stores and the firmware state it leaves. The load helper turns a call into a
// result whose outputs start at a marker value, so a test can tell a stored zero from no store.
// The success tests follow the path lookup, the size probe, the page allocation and the load,
// while the parameterised test runs one row of a table at a time to break a single step. A row
// ends either in success with zero address and size, or in an error with the outputs unchanged.
constexpr uint32_t untouched = 0xdeadbeef;
const bytes end_node = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};

// The multiplier alone repeats every 256 bytes, so the i >> 9 term shifts the pattern by one every
// 512 bytes. Byte 0 is 0 and byte 512 is 1, which lets the memcmp notice a block copied to the
// wrong place.
bytes initrd_data(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  return b;
}

// The marker defaults matter because 0 is a legitimate stored value here: it means that there is
// no initrd.
struct initrd_result {
  EFI_STATUS status;
  uint32_t address = untouched;
  uint32_t size = untouched;
  uint32_t allocated = untouched;
};

initrd_result load(uint32_t limit) {
  initrd_result r;
  r.status = initrd_via_load_file2(&r.address, &r.size, limit, &r.allocated);
  return r;
}

// The limit is inclusive, the address of the last byte of the fake memory, hence the minus one.
uint32_t high_limit(const fake_firmware& fw) { return fw.memory_base() + fake_firmware::memory_size - 1; }

// These two live outside the test because the boot services table takes a plain function pointer,
// which cannot carry captured state.
bytes searched_path;
decltype(EFI_BOOT_SERVICES::LocateDevicePath) fake_locate_device_path = nullptr;

EFI_STATUS EFIAPI recording_locate_device_path(const EFI_GUID* guid, EFI_DEVICE_PATH_PROTOCOL** path,
                                               EFI_HANDLE* device) {
  auto* p = reinterpret_cast<const uint8_t*>(*path);
  // The copy is taken before forwarding, since LocateDevicePath advances *path past the part it
  // matched. The 24 bytes are a 4-byte node header, a 16-byte GUID and a 4-byte end node.
  searched_path.assign(p, p + 24);
  EXPECT_TRUE(efi_guid_equal(*guid, EFI_LOAD_FILE2_PROTOCOL_GUID));
  return fake_locate_device_path(guid, path, device);
}

TEST(Initrd, LoadsFromTheProviderOnTheMediaPath) {
  fake_firmware fw;
  fake_load_file2 provider(fw, initrd_data(10000));
  searched_path.clear();
  // The fake's own entry has to be saved before it is replaced, or the recorder would forward to
  // itself without end.
  fake_locate_device_path = fw.boot().LocateDevicePath;
  fw.boot().LocateDevicePath = recording_locate_device_path;
  // The limit deliberately falls inside a page. With a page-aligned base, limit + 1 rounds down to
  // base + 0x5000000, so three pages may start no higher than base + 0x4ffd000.
  const uint32_t limit = fw.memory_base() + (80u << 20) + 0x123;

  initrd_result r = load(limit);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(searched_path, initrd_media_device_path()) << "vendor media node with the initrd GUID, then the end";

  ASSERT_EQ(provider.calls.size(), 2u);
  EXPECT_EQ(provider.calls[0].size, 0u) << "the probe asks with size 0";
  EXPECT_FALSE(provider.calls[0].buffer) << "and no buffer";
  for (auto& call : provider.calls) {
    EXPECT_EQ(call.file_path, end_node) << "the path left after the matched part";
    EXPECT_EQ(call.boot_policy, 0);
  }
  EXPECT_EQ(provider.calls[1].size, 10000u);

  EXPECT_EQ(r.size, 10000u);
  EXPECT_EQ(r.allocated, 10000u);
  auto pages = fw.page_allocations();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].address, r.address);
  // 10000 bytes need two full pages of 4096 and part of a third.
  EXPECT_EQ(pages[0].pages, 3u);
  EXPECT_EQ(pages[0].type, EfiLoaderData);
  EXPECT_LE(r.address + 3 * page_size, (limit + 1) & ~(page_size - 1)) << "at or below the limit";
  EXPECT_EQ(0, std::memcmp(physical_pointer(r.address), provider.data().data(), 10000));
  EXPECT_EQ(fw.console_text(), "EFI stub: Loaded initrd from KALVO_EFI_INITRD_MEDIA_GUID device path\n");
  free_covering_pages(r.size, r.address);
}

TEST(Initrd, StoredSizeIsWhatTheLoadReports) {
  fake_firmware fw;
  fake_load_file2 provider(fw, initrd_data(10000));
  // The probe still answers 10000 while the load claims 5000, so the two size outputs must come
  // from different calls.
  provider.reported_size = 5000;
  initrd_result r = load(high_limit(fw));
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 5000u);
  EXPECT_EQ(r.allocated, 10000u);
  auto pages = fw.page_allocations();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].pages, 3u) << "the pages stay sized for the probe";
  // Freeing goes by the allocated size: 5000 bytes would cover only two of the three pages and
  // leave one behind.
  free_covering_pages(r.allocated, r.address);
  EXPECT_TRUE(fw.page_allocations().empty());
}

TEST(Initrd, NullDestinationsAreRefused) {
  fake_firmware fw;
  fake_load_file2 provider(fw, initrd_data(100));
  uint32_t value = untouched, other = untouched;
  EXPECT_EQ(initrd_via_load_file2(nullptr, &value, high_limit(fw), &other), EFI_INVALID_PARAMETER);
  EXPECT_EQ(initrd_via_load_file2(&value, nullptr, high_limit(fw), &other), EFI_INVALID_PARAMETER);
  EXPECT_EQ(initrd_via_load_file2(&value, &other, high_limit(fw), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, untouched);
  EXPECT_EQ(other, untouched);
  // The arguments are checked before anything else, so a refused call has made no firmware call.
  EXPECT_TRUE(fw.calls().empty());
}

struct failure_case {
  const char* what;
  bool provider;
  bool other_media_path;            // the provider sits on another vendor path
  // A fault is injected into the firmware service itself, whereas the two statuses below are what
  // the provider answers when it is reached.
  std::optional<std::pair<std::string, EFI_STATUS>> fault;  // first call of the service fails
  EFI_STATUS probe_status;
  EFI_STATUS load_status;
  EFI_STATUS result;
  bool no_initrd;                   // success with address and size 0
  std::optional<UINTN> loaded = std::nullopt;  // the size the load reports, if not the data's
};

// The rows fall into three groups. Nothing found in the path lookup, the protocol lookup or the
// page allocation counts as having no initrd and is a success; other statuses from those services
// are returned unchanged; trouble in the LoadFile calls becomes EFI_LOAD_ERROR. A probe that
// succeeds is an error too, because a size of 0 has to be answered with EFI_BUFFER_TOO_SMALL. The
// last row reports 6001 bytes for a 6000-byte buffer, one more than was allocated.
const failure_case failure_cases[] = {
    {"no provider", false, false, {}, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_SUCCESS, true},
    {"provider on another path", true, true, {}, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_SUCCESS, true},
    {"path lookup fails", true, false, std::pair{std::string("BS.LocateDevicePath"), EFI_DEVICE_ERROR},
     EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_DEVICE_ERROR, false},
    {"protocol not found", true, false, std::pair{std::string("BS.HandleProtocol"), EFI_NOT_FOUND},
     EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_SUCCESS, true},
    {"protocol fails", true, false, std::pair{std::string("BS.HandleProtocol"), EFI_UNSUPPORTED},
     EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_UNSUPPORTED, false},
    {"probe succeeds", true, false, {}, EFI_SUCCESS, EFI_SUCCESS, EFI_LOAD_ERROR, false},
    {"probe fails", true, false, {}, EFI_DEVICE_ERROR, EFI_SUCCESS, EFI_LOAD_ERROR, false},
    {"probe injected failure", true, false, std::pair{std::string("LoadFile2.LoadFile"), EFI_NOT_FOUND},
     EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_LOAD_ERROR, false},
    {"no pages below the limit", true, false, std::pair{std::string("BS.AllocatePages"), EFI_NOT_FOUND},
     EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_SUCCESS, true},
    {"pages refused", true, false, std::pair{std::string("BS.AllocatePages"), EFI_OUT_OF_RESOURCES},
     EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, false},
    {"load fails", true, false, {}, EFI_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR, EFI_LOAD_ERROR, false},
    {"load reports more than the probe", true, false, {}, EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, EFI_LOAD_ERROR,
     false, 6001},
};

class InitrdFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(InitrdFailure, FollowsTheFailureTable) {
  const failure_case& c = GetParam();
  fake_firmware fw;
  // Declared after fw so that it is destroyed first, while the firmware it was built on still
  // exists.
  std::optional<fake_load_file2> provider;
  if (c.provider) {
    bytes path = initrd_media_device_path();
    // Byte 4 is the first GUID byte after the 4-byte node header, so the path keeps its shape and
    // length but names another vendor.
    if (c.other_media_path) path[4] ^= 0xff;
    provider.emplace(fw, initrd_data(6000), path);
    provider->probe_status = c.probe_status;
    provider->load_status = c.load_status;
    provider->reported_size = c.loaded;
  }
  if (c.fault) fw.fail_service(c.fault->first, 1, c.fault->second);

  initrd_result r = load(high_limit(fw));
  EXPECT_EQ(r.status, c.result) << status_name(r.status);
  if (c.no_initrd) {
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(r.allocated, 0u);
  } else {
    EXPECT_EQ(r.address, untouched);
    EXPECT_EQ(r.size, untouched);
    EXPECT_EQ(r.allocated, untouched);
  }
  // This matters most for the rows that fail in or after the load, where pages had already been
  // allocated and must be given back.
  EXPECT_TRUE(fw.page_allocations().empty()) << "no pages left behind";
  EXPECT_TRUE(fw.pool_allocations().empty());
  EXPECT_EQ(fw.console_text(), "") << "failures are reported by the caller";
  // The streamed front() is evaluated only when the expectation fails, that is, when the list has
  // an element.
  EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

INSTANTIATE_TEST_SUITE_P(Rows, InitrdFailure, ::testing::ValuesIn(failure_cases), case_name());

}  // namespace
}  // namespace boot_test
