// SPDX-License-Identifier: BSD-2-Clause
// The framebuffer information table: creation, removal and their failures.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fake_firmware.h"
#include "uefi/framebuffer_info.h"

namespace {

using boot_test::fake_firmware;

// Creates and removes the framebuffer information table on a fake firmware that records its calls,
// its pool memory and its configuration tables. Creation allocates a record and then installs it
// under the GUID; removal undoes the installation and then frees the record. The functions take no
// firmware argument, so each test that calls them sets up its fake first.
TEST(FramebufferInfoTable, GuidIsStoredInTheStandardLayout) {
  const uint8_t expected[16] = {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
                                0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};
  EXPECT_EQ(std::memcmp(&framebuffer_info_table_guid, expected, 16), 0);
}

TEST(FramebufferInfoTable, CreatedZeroInstalledAndRemovedAgain) {
  fake_firmware fw;
  framebuffer_info_record* record = create_framebuffer_info_table();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(fw.configuration_table(framebuffer_info_table_guid), record);
  auto allocation = fw.pool_allocation_at(record);
  ASSERT_TRUE(allocation);
  // Memory of this type stays reserved after boot services end, so the operating system can still
  // read the record.
  EXPECT_EQ(allocation->type, EfiRuntimeServicesData);
  EXPECT_EQ(allocation->size, 64u);
  // AllocatePool doesn't clear memory, so the zeros have to come from the creation itself.
  const uint8_t zero[64] = {};
  EXPECT_EQ(std::memcmp(record, zero, 64), 0);

  remove_framebuffer_info_table(record);
  EXPECT_EQ(fw.configuration_table(framebuffer_info_table_guid), nullptr);
  EXPECT_TRUE(fw.pool_allocations().empty());
  EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

TEST(FramebufferInfoTable, FailuresLeaveNothingBehind) {
  struct failure_case {
    const char* service;
    std::vector<std::string> calls;
  };
  // If the allocation fails, nothing has to be undone. If the installation fails, the record
  // already exists and must be freed before null is returned.
  const failure_case cases[] = {
      {"BS.AllocatePool", {"BS.AllocatePool"}},
      {"BS.InstallConfigurationTable",
       {"BS.AllocatePool", "BS.InstallConfigurationTable", "BS.FreePool"}},
  };
  for (const auto& c : cases) {
    fake_firmware fw;
    fw.fail_service(c.service, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_framebuffer_info_table(), nullptr) << c.service;
    EXPECT_EQ(fw.call_names(), c.calls) << c.service;
    EXPECT_EQ(fw.configuration_table(framebuffer_info_table_guid), nullptr);
    EXPECT_TRUE(fw.pool_allocations().empty()) << c.service;
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
  }
}

TEST(FramebufferInfoTable, RemovingNothingCallsNothing) {
  fake_firmware fw;
  remove_framebuffer_info_table(nullptr);
  EXPECT_TRUE(fw.calls().empty());
}

TEST(FramebufferInfoTable, RemovalIgnoresFailingServices) {
  fake_firmware fw;
  framebuffer_info_record* record = create_framebuffer_info_table();
  ASSERT_NE(record, nullptr);
  // The first call of this service is the installation during creation, the second is the one that
  // takes the table out again.
  fw.fail_service("BS.InstallConfigurationTable", 2, EFI_DEVICE_ERROR);
  remove_framebuffer_info_table(record);
  // The uninstall failed, the release is still made.
  EXPECT_EQ(fw.call_names().back(), "BS.FreePool");
  EXPECT_TRUE(fw.pool_allocations().empty());
}

}  // namespace
