// SPDX-License-Identifier: BSD-2-Clause
// Whole boots with every step as the library has it, against the fake
// firmware: the exact firmware calls of a boot, and a sweep that fails each
// of them in turn and checks what stays allocated afterwards.
#include <libfdt.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/fake_firmware.h"
#include "tests/support/fake_graphics.h"
#include "tests/support/fake_startup.h"
#include "tests/support/stub_test_helpers.h"
#include "uefi/boot_main.h"
#include "uefi/console.h"
#include "uefi/cpu_state.h"
#include "uefi/framebuffer_info.h"
#include "uefi/memory.h"
#include "uefi/system_table.h"

namespace {

using namespace boot_test;

// The machine of the sweep: a console, one graphics output, the default
// memory map, a device tree from the firmware.
struct machine {
  std::unique_ptr<fake_graphics_output> gop;
  bytes board = fixture_dtb("uefi_board");

  void set_up(fake_firmware& fw) {
    fw.set_load_options(u"console=ttyAMA0 root=/dev/vda");
    gop = std::make_unique<fake_graphics_output>(
        std::vector<fake_mode>{{800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 0}}, 0,
        true);
    fw.set_configuration_table(EFI_DTB_TABLE_GUID, fw.firmware_copy(board));
  }
};

// What stays when a given call fails. Pool and page counts are of live
// allocations at the end; the two records are the configuration tables
// that stay installed once made.
struct outcome {
  const char* call;
  bool boots;
  size_t pool;   // live pool buffers
  size_t pages;  // live pages
  bool cpu_table;
  bool memreserve_table;
};

// After a successful boot: the processor-state record, the command line,
// the framebuffer record, the reservation record and both memory maps; the
// kernel reservation and the new tree. Free memory starts on 2 MB, so the
// placement gives back a head of 3 pages and a tail of 509.
constexpr size_t boot_pool = 6, boot_pages = 0x2000000 / 4096 + 0x200000 / 4096;
constexpr size_t head_pages = 3, tail_pages = 509;

const outcome sweep[] = {
    {"BS.AllocatePool", false, 0, 0, false, false},               // processor-state record
    {"BS.InstallConfigurationTable", false, 0, 0, false, false},
    {"BS.HandleProtocol", false, 1, 0, true, false},              // loaded image
    {"BS.AllocatePool", false, 1, 0, true, false},                // command line
    {"BS.AllocatePool", false, 1, 0, true, false},                // options' copy
    {"BS.FreePool", true, boot_pool + 1, boot_pages, true, true}, //   its release: ignored
    // Without the framebuffer record when its step fails.
    {"BS.LocateHandle", true, boot_pool - 1, boot_pages, true, true}, // graphics outputs
    {"BS.AllocatePool", true, boot_pool - 1, boot_pages, true, true}, // framebuffer record
    {"BS.InstallConfigurationTable", true, boot_pool - 1, boot_pages, true, true},
    {"BS.AllocatePool", true, boot_pool - 1, boot_pages, true, true}, // handle buffer
    {"BS.LocateHandle", true, boot_pool - 1, boot_pages, true, true},
    {"BS.HandleProtocol", true, boot_pool - 1, boot_pages, true, true}, // the output
    {"BS.HandleProtocol", true, boot_pool, boot_pages, true, true},     // console marker
    {"BS.FreePool", true, boot_pool + 1, boot_pages, true, true},       // handle buffer
    {"BS.AllocatePool", false, 1, 0, true, false},                // placement: memory map
    {"BS.GetMemoryMap", false, 1, 0, true, false},
    {"BS.AllocatePages", false, 1, 0, true, false},
    {"BS.FreePool", true, boot_pool + 1, boot_pages, true, true},
    {"BS.FreePages", true, boot_pool, boot_pages + head_pages, true, true},
    {"BS.FreePages", true, boot_pool, boot_pages + tail_pages, true, true},
    {"BS.LocateProtocol", true, boot_pool, boot_pages, true, true},    // no TPM: no event log
    {"RS.GetVariable", true, boot_pool, boot_pages, true, true},       // Secure Boot unknown: no files
    {"BS.LocateDevicePath", true, boot_pool, boot_pages, true, true},  // no initrd provider
    {"BS.LocateProtocol", true, boot_pool, boot_pages, true, true},    // no RNG: no seed
    {"BS.AllocatePool", true, boot_pool - 1, boot_pages, true, false},  // reservation record
    {"BS.InstallConfigurationTable", true, boot_pool, boot_pages, true, false},
    {"BS.AllocatePool", false, 2, 0, true, true},                 // first memory map
    {"BS.GetMemoryMap", false, 2, 0, true, true},
    {"BS.AllocatePages", false, 2, 0, true, true},                // new tree
    {"BS.AllocatePool", false, 2, 0, true, true},                 // final memory map
    {"BS.GetMemoryMap", false, 2, 0, true, true},
    {"BS.ExitBootServices", false, 3, 0, true, true},             // the final map stays
    {"RS.SetVirtualAddressMap", true, boot_pool, boot_pages, true, true},
};

void check_outcome(fake_firmware& fw, const boot_result& r, const outcome& o) {
  for (auto& e : fw.errors) ADD_FAILURE() << e;
  EXPECT_EQ(bool(r.entry), o.boots) << status_name(r.status) << "\n" << fw.console_text();
  EXPECT_EQ(fw.pool_allocations().size(), o.pool);
  size_t pages = 0;
  for (auto& a : fw.page_allocations()) pages += a.pages;
  EXPECT_EQ(pages, o.pages);
  auto* cpu = fw.configuration_table(cpu_state_table_guid);
  EXPECT_EQ(cpu != nullptr, o.cpu_table);
  if (cpu) {
    EXPECT_TRUE(fw.pool_allocation_at(cpu)) << "installed record released";
  }
  auto* reserve = fw.configuration_table(memreserve_table_guid);
  EXPECT_EQ(reserve != nullptr, o.memreserve_table);
  if (reserve) {
    EXPECT_TRUE(fw.pool_allocation_at(reserve)) << "installed record released";
  }
  if (!r.entry) {
    EXPECT_FALSE(fw.boot_services_exited());
    EXPECT_TRUE(efi_error(r.status));
  } else {
    EXPECT_TRUE(fw.boot_services_exited());
  }
}

TEST(UefiBoot, WholeBootCallsTheFirmwareInThisOrder) {
  fake_firmware fw;
  machine m;
  m.set_up(fw);
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry) << fw.console_text();
  std::vector<std::string> expected;
  for (const auto& o : sweep) expected.push_back(o.call);
  EXPECT_EQ(fw.call_names(), expected);
  check_outcome(fw, r, {"", true, boot_pool, boot_pages, true, true});
  EXPECT_EQ(fw.console_text(),
            stub_lines({MESSAGE_INFO "Entering in SVC mode with MMU enabled\n",
                        MESSAGE_INFO "Booting Kalvo Kernel...\n",
                        MESSAGE_INFO "Using DTB from configuration table\n",
                        MESSAGE_INFO "Exiting boot services...\n"}));
  // The console's framebuffer is described to the kernel.
  auto* fb = static_cast<framebuffer_info_record*>(fw.configuration_table(framebuffer_info_table_guid));
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->width, 800);
  EXPECT_EQ(fb->flags, framebuffer_flag_filled);
  // The firmware's tree became the kernel's.
  void* tree = physical_pointer(r.entry->fdt_addr);
  EXPECT_TRUE(tree_property(tree, "/", "model"));
  EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
}

TEST(UefiBoot, EachFailingFirmwareCallLeavesWhatBelongsToItsStep) {
  size_t reference_calls = 0;
  std::vector<std::string> reference;
  {
    fake_firmware fw;
    machine m;
    m.set_up(fw);
    ASSERT_TRUE(run_boot(fw).entry);
    reference_calls = fw.calls().size();
    for (auto& c : fw.calls()) reference.push_back(c.service);
  }

  size_t step = 0;  // index into sweep, over the calls that are not console output
  for (size_t n = 1; n <= reference_calls; ++n) {
    const bool console = reference[n - 1].rfind("Con", 0) == 0;
    ASSERT_TRUE(console || step < std::size(sweep));
    const outcome& expected =
        console ? outcome{"", true, boot_pool, boot_pages, true, true} : sweep[step++];
    SCOPED_TRACE(::testing::Message() << "call " << n << " " << reference[n - 1]);
    if (!console) {
      ASSERT_EQ(reference[n - 1], expected.call);
    }

    fake_firmware fw;
    machine m;
    m.set_up(fw);
    fw.fail_call(unsigned(n), EFI_DEVICE_ERROR);
    auto r = run_boot(fw);
    ASSERT_TRUE(fw.calls()[n - 1].injected);
    check_outcome(fw, r, expected);
  }
  EXPECT_EQ(step, std::size(sweep));
}

TEST(UefiBoot, FirmwareTreeWithABadHeaderIsReplacedByAnEmptyOne) {
  fake_firmware fw;
  bytes junk(64, 0x5a);
  fw.set_configuration_table(EFI_DTB_TABLE_GUID, fw.firmware_copy(junk));
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  EXPECT_EQ(fw.console_text(),
            stub_lines({MESSAGE_INFO "Entering in SVC mode with MMU enabled\n",
                        MESSAGE_INFO "Booting Kalvo Kernel...\n",
                        MESSAGE_ERROR
                        "ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n",
                        MESSAGE_INFO "Generating empty DTB\n",
                        MESSAGE_INFO "Exiting boot services...\n"}));
  void* tree = physical_pointer(r.entry->fdt_addr);
  EXPECT_EQ(tree_subnodes(tree, "/"), (std::vector<std::string>{"chosen"}));
}

TEST(UefiBoot, ConfigurationTablesAreFoundByAll16BytesInTableOrder) {
  fake_firmware fw;
  const EFI_GUID wanted = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  int tables[3];
  std::vector<EFI_CONFIGURATION_TABLE> entries;
  for (int i = 0; i < 16; ++i) {  // each differs from wanted in one byte
    EFI_GUID near = wanted;
    reinterpret_cast<uint8_t*>(&near)[i] ^= 0x80;
    entries.push_back({near, &tables[0]});
  }
  entries.push_back({wanted, &tables[1]});
  entries.push_back({wanted, &tables[2]});
  fw.system_table()->ConfigurationTable = entries.data();
  fw.system_table()->NumberOfTableEntries = entries.size();
  EXPECT_EQ(configuration_table_by_guid(wanted), &tables[1]) << "the first match";
  fw.system_table()->NumberOfTableEntries = 16;
  EXPECT_EQ(configuration_table_by_guid(wanted), nullptr) << "nothing past the count";
  fw.system_table()->NumberOfTableEntries = 0;
  EXPECT_EQ(configuration_table_by_guid(wanted), nullptr);
}

}  // namespace
