// SPDX-License-Identifier: BSD-2-Clause
// Processor state table: entry report, LPAE check, the record for the kernel.
#include <gtest/gtest.h>

#include "tests/support/fake_cpu.h"
#include "tests/support/fake_firmware.h"
#include "tests/support/stub_test_helpers.h"
#include "uefi/console.h"
#include "uefi/cpu_state.h"
#include "uefi/system_table.h"

namespace {

using namespace boot_test;

// Fakes the processor's status and control registers, runs check_processor_state against a fake
// firmware, and compares the console text, the installed table and the pool allocations it leaves.
// The register values come from the global fake_cpu, which the tests change before the call. The
// last test goes on to record_exit_cpu_state, which completes the record made at entry.
constexpr const char* entering_svc_on = MESSAGE_INFO "Entering in SVC mode with MMU enabled\n";

struct CpuStateTest : ::testing::Test {
  fake_firmware fw;

  // Entries the fake firmware collected in errors fail a test even when its own expectations held,
  // and so does a read of HSCTLR outside HYP mode.
  void TearDown() override {
    for (auto& e : fw.errors) ADD_FAILURE() << e;
    EXPECT_EQ(fake_cpu.hsctlr_reads_outside_hyp, 0);
  }

  // Looks the record up by GUID instead of using cpu_state, so tests see what the firmware's table
  // really holds; null means no such table.
  cpu_state_record* installed() {
    return static_cast<cpu_state_record*>(fw.configuration_table(cpu_state_table_guid));
  }
};

TEST_F(CpuStateTest, GuidIsTheAgreedOne) {
  EXPECT_EQ(guid_text(cpu_state_table_guid), "ef79e4aa-3c3d-4989-b902-07a943e550d2");
}

TEST_F(CpuStateTest, ModesAndMmuStatesAreReportedAndRecorded) {
  struct row {
    uint32_t cpsr, sctlr, hsctlr;
    const char* message;
    uint32_t recorded_ctl;
  };
  const row rows[] = {
      {cpsr_svc_masked, sctlr_mmu_on, 0, entering_svc_on, sctlr_mmu_on},
      {cpsr_svc_masked, sctlr_mmu_off, hsctlr_mmu_on,
       MESSAGE_INFO "Entering in SVC mode with MMU disabled\n", sctlr_mmu_off},
      {cpsr_hyp, sctlr_mmu_off, hsctlr_mmu_on, MESSAGE_INFO "Entering in HYP mode with MMU enabled\n",
       hsctlr_mmu_on},
      {cpsr_hyp, sctlr_mmu_on, 0x30c50078, MESSAGE_INFO "Entering in HYP mode with MMU disabled\n",
       0x30c50078},
  };
  for (const row& r : rows) {
    reset_stub_settings();
    saved_system_table = fw.system_table();
    fw.console_calls.clear();
    fake_cpu.cpsr = r.cpsr;
    fake_cpu.sctlr = r.sctlr;
    fake_cpu.hsctlr = r.hsctlr;
    ASSERT_EQ(check_processor_state(), EFI_SUCCESS);
    EXPECT_EQ(fw.console_text(), stub_lines({r.message}));
    cpu_state_record* record = installed();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, cpu_state);
    EXPECT_EQ(record->entry_psr, r.cpsr);
    EXPECT_EQ(record->entry_sctlr, r.recorded_ctl);
    auto pool = fw.pool_allocation_at(record);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->size, 16u);
    EXPECT_EQ(pool->type, EfiLoaderData);
  }
}

TEST_F(CpuStateTest, OnlyVmsa5To7Pass) {
  for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
    SCOPED_TRACE(vmsa);
    fw.set_configuration_table(cpu_state_table_guid, nullptr);
    for (auto& p : fw.pool_allocations()) fw.boot().FreePool(reinterpret_cast<void*>(p.address));
    fw.console_calls.clear();
    fake_cpu.id_mmfr0 = 0x10201100 | vmsa;
    const bool passes = vmsa >= 5 && vmsa <= 7;
    EXPECT_EQ(check_processor_state(), passes ? EFI_SUCCESS : EFI_UNSUPPORTED);
    if (passes) {
      EXPECT_EQ(fw.console_text(), stub_lines({entering_svc_on}));
      EXPECT_NE(installed(), nullptr);
      EXPECT_EQ(fw.pool_allocations().size(), 1u);
    } else {
      EXPECT_EQ(fw.console_text(),
                stub_lines({entering_svc_on,
                            MESSAGE_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n"}));
      EXPECT_EQ(installed(), nullptr);
      EXPECT_TRUE(fw.pool_allocations().empty());
    }
  }
}

TEST_F(CpuStateTest, RefusalRemovesTheTableBeforeFreeingTheRecord) {
  fake_cpu.id_mmfr0 = 4;
  EXPECT_EQ(check_processor_state(), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.call_names(),
            (std::vector<std::string>{"BS.AllocatePool", "BS.InstallConfigurationTable",
                                      "BS.InstallConfigurationTable", "BS.FreePool"}));
}

TEST_F(CpuStateTest, FirmwareFailures) {
  struct row {
    const char* service;
    EFI_STATUS status;
    const char* message;
  };
  const row rows[] = {
      {"BS.AllocatePool", EFI_OUT_OF_RESOURCES, MESSAGE_ERROR "ERROR: allocate_pool() failed\n"},
      {"BS.InstallConfigurationTable", EFI_DEVICE_ERROR,
       MESSAGE_ERROR "ERROR: install_configuration_table() failed\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.service);
    fw.console_calls.clear();
    fw.fail_next(r.service, r.status);
    fake_cpu.id_mmfr0 = 0;  // the message comes before the check, which is not reached
    EXPECT_EQ(check_processor_state(), r.status);
    EXPECT_EQ(fw.console_text(), stub_lines({entering_svc_on, r.message}));
    EXPECT_TRUE(fw.pool_allocations().empty());
    EXPECT_EQ(installed(), nullptr);
  }
}

TEST_F(CpuStateTest, ExitStateCompletesTheRecord) {
  fake_cpu.cpsr = cpsr_hyp;
  ASSERT_EQ(check_processor_state(), EFI_SUCCESS);
  const size_t calls = fw.calls().size();
  fake_cpu.cpsr = 0x600001d3;
  fake_cpu.sctlr = sctlr_mmu_off;
  record_exit_cpu_state();
  EXPECT_EQ(fw.calls().size(), calls) << "no firmware call after the exit";
  cpu_state_record* record = installed();
  EXPECT_EQ(record->entry_psr, cpsr_hyp);
  EXPECT_EQ(record->entry_sctlr, hsctlr_mmu_on);
  EXPECT_EQ(record->exit_psr, 0x600001d3u);
  EXPECT_EQ(record->exit_sctlr, sctlr_mmu_off);
}

}  // namespace
