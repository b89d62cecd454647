// SPDX-License-Identifier: BSD-2-Clause
// The main flow of the UEFI entry: order of the steps, their arguments,
// messages, releases and statuses, with the steps of the device-tree
// sources, initrd, framebuffer mode, TPM log, random seed and PCI replaced
// by doubles defined here (they take precedence over the library's at link
// time). The doubles record themselves in the fake firmware's call log as
// "Step.<name>" and take the fake's fault injection as their result.
#include <libfdt.h>

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/fake_cpu.h"
#include "tests/support/fake_firmware.h"
#include "tests/support/fake_kernel_image.h"
#include "tests/support/fake_startup.h"
#include "tests/support/stub_test_helpers.h"
#include "tests/support/test_support.h"
#include "uefi/boot_main.h"
#include "uefi/console.h"
#include "uefi/cpu_state.h"
#include "uefi/firmware_tree.h"
#include "uefi/framebuffer_info.h"
#include "uefi/graphics_mode.h"
#include "uefi/initrd.h"
#include "uefi/memory.h"
#include "uefi/option_files.h"
#include "uefi/options.h"
#include "uefi/pci_dma.h"
#include "uefi/random_seed.h"
#include "uefi/secure_boot.h"
#include "uefi/system_table.h"
#include "uefi/tpm_event_log.h"

using boot_test::bytes;
using boot_test::fake_firmware;

// ---------------------------------------------------------------- step doubles

namespace {

// Holds both directions of the exchange with the doubles: what a test chooses before run_boot(),
// and what the flow handed over, for checks afterwards. The defaults describe a boot with unknown
// secure boot state, no device tree and no initrd, which ends in a generated empty tree.
struct step_settings {
  int secure_boot_state = secure_boot_unknown;
  bytes files_tree;     // what load_option_files "reads"; empty: no file named
  void* firmware_tree = nullptr;
  uint32_t firmware_tree_size = 0;
  uint32_t initrd_size = 0;  // 0: no provider; else the size probed and allocated
  uint32_t initrd_loaded = 0;  // the size the load reports, if not initrd_size

  // Arguments the doubles received.
  std::u16string option_prefix;
  // Counted in bytes, not characters: "dtb=" is four CHAR16 units and arrives as 8.
  int option_prefix_bytes = 0;
  uint32_t option_limit = 0;
  uint32_t initrd_limit = 0;
  framebuffer_info_record* framebuffer_record = nullptr;
  UINTN framebuffer_size = 0;
  bool framebuffer_guid_ok = false;
};
// The doubles have the signatures of the real steps and so get no test object; they reach their
// settings through this global. restart() puts it back to the defaults, so a row of a table must
// fill it after that call.
step_settings steps;

// Status of a double: an injected failure or success.
EFI_STATUS step(const char* name) {
  // enter() takes the name under which the call is logged and under which a test injects a
  // failure. An injected status goes straight back to the caller; otherwise leave() closes the
  // call with success.
  auto injected = fake_firmware::current().enter(name);
  return injected ? *injected : fake_firmware::current().leave(EFI_SUCCESS);
}

}  // namespace

int determine_secure_boot_state() {
  // The status is dropped because the result here is a state, not an EFI_STATUS: injecting a
  // failure under this name would not change what the flow sees. Tests choose the state through
  // steps.secure_boot_state.
  step("Step.determine_secure_boot_state");
  return steps.secure_boot_state;
}

EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             int prefix_bytes, uint32_t limit, uint32_t* address,
                             uint32_t* size) {
  // The status is fetched first but acted on only after the arguments are stored, so a test can
  // check them for a failed call too.
  EFI_STATUS status = step("Step.load_option_files");
  // The end of the prefix is computed from its byte length, not searched for as a terminator: 8
  // bytes give 4 characters.
  steps.option_prefix.assign(prefix, prefix + prefix_bytes / 2);
  steps.option_prefix_bytes = prefix_bytes;
  steps.option_limit = limit;
  // Comes before the injected status, so a flow that passes some other image gets
  // EFI_INVALID_PARAMETER even in a test that injects a different failure.
  if (image != &fake_firmware::current().loaded_image()) return EFI_INVALID_PARAMETER;
  if (status != EFI_SUCCESS) return status;
  *address = 0;
  *size = 0;
  // No file named is a success with address 0 and size 0, not an error. The flow then goes on to
  // the firmware's tree or an empty one.
  if (steps.files_tree.empty()) return EFI_SUCCESS;
  uint32_t at = 0;
  // The pages come from the fake firmware, under the limit the flow gave. This puts the allocation
  // in page_requests, where the release tests look up its address and page count.
  status = allocate_below_limit(uint32_t(steps.files_tree.size()), &at, limit);
  if (status != EFI_SUCCESS) return status;
  std::memcpy(physical_pointer(at), steps.files_tree.data(), steps.files_tree.size());
  *address = at;
  *size = uint32_t(steps.files_tree.size());
  return EFI_SUCCESS;
}

uint32_t dtb_from_config_table(uint32_t* size) {
  step("Step.dtb_from_config_table");
  // Returns 0 without writing *size, so the size means something only together with a nonzero
  // address.
  if (steps.firmware_tree == nullptr) return 0;
  *size = steps.firmware_tree_size;
  return physical_address(steps.firmware_tree);
}

EFI_STATUS configure_framebuffer(framebuffer_info_record* record, const EFI_GUID* protocol,
                                 UINTN size) {
  // Recorded before the step's result is known, so the pointer is there for failed setups as well.
  // It is the flow's own allocation: after a failure the flow releases it, and the pointer must
  // not be followed then.
  steps.framebuffer_record = record;
  steps.framebuffer_size = size;
  steps.framebuffer_guid_ok = efi_guid_equal(*protocol, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID);
  return step("Step.configure_framebuffer");
}

EFI_STATUS initrd_via_load_file2(uint32_t* address, uint32_t* size, uint32_t limit,
                                 uint32_t* allocated) {
  EFI_STATUS status = step("Step.initrd_via_load_file2");
  steps.initrd_limit = limit;
  // An injected failure returns with the three outputs unwritten, whereas "no provider" below is a
  // success that sets them to 0.
  if (status != EFI_SUCCESS) return status;
  *address = 0;
  *size = 0;
  *allocated = 0;
  if (steps.initrd_size == 0) return EFI_SUCCESS;
  uint32_t at = 0;
  // The size loaded and the size allocated are reported apart. With initrd_size 0x123456 and
  // initrd_loaded 0x1000, *size is 0x1000 but *allocated stays 0x123456, and a release has to go
  // by the latter.
  status = allocate_below_limit(steps.initrd_size, &at, limit);
  if (status != EFI_SUCCESS) return status;
  *address = at;
  *size = steps.initrd_loaded ? steps.initrd_loaded : steps.initrd_size;
  *allocated = steps.initrd_size;
  return EFI_SUCCESS;
}

// This step and the PCI shutdown return nothing, so a failure injected into them is dropped and
// they serve to show their place in the call order. The random seed step does pass its status on.
void install_tpm_event_log_table() { step("Step.install_tpm_event_log_table"); }
EFI_STATUS install_random_seed_table() { return step("Step.install_random_seed_table"); }
void shut_down_pci_dma() { step("Step.shut_down_pci_dma"); }

// ---------------------------------------------------------------- tests

namespace {

using namespace boot_test;

// The texts as the flow prints them. Expected console output is built by passing them through
// stub_line() or stub_lines(), not by comparing them directly.
constexpr const char* entering = MESSAGE_INFO "Entering in SVC mode with MMU enabled\n";
constexpr const char* booting = MESSAGE_INFO "Booting Kalvo Kernel...\n";
constexpr const char* empty_dtb = MESSAGE_INFO "Generating empty DTB\n";
constexpr const char* exiting = MESSAGE_INFO "Exiting boot services...\n";
constexpr const char* update_failed =
    MESSAGE_ERROR "ERROR: Failed to update FDT and exit boot services\n";

// A zeroed protocol whose address is what gets installed. The flow has to find a handle that
// carries it; the framebuffer double does not look at its contents.
struct graphics_output_stand_in {
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
};

struct BootFlowTest : ::testing::Test {
  fake_firmware fw;
  graphics_output_stand_in gop;

  void SetUp() override { restart(); }

  // A fresh firmware and fresh step doubles, for the rows of a table.
  void restart(const char16_t* options = u"console=ttyAMA0 root=/dev/vda") {
    // A firmware that has seen no call and no console output is kept, so the call from SetUp()
    // merely sets the options. A used one is replaced in place, which starts its call counts again
    // for the next row; its errors are reported first because they are lost with it.
    if (fw.calls().size() || fw.console_calls.size()) {
      for (auto& e : fw.errors) ADD_FAILURE() << e;
      fw.~fake_firmware();
      new (&fw) fake_firmware();
    }
    // Also drops a firmware_tree pointer from the row before, which pointed to a copy made by the
    // firmware that has just been replaced.
    steps = step_settings{};
    fw.set_load_options(options);
  }
  void TearDown() override {
    for (auto& e : fw.errors) ADD_FAILURE() << e;
  }

  void add_graphics_output() {
    fw.install_protocol(fw.new_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.protocol);
  }

  // Firmware and step calls, without the console.
  std::vector<std::string> calls() const { return fw.call_names(); }

  // Keeps the order of the requests, so tests can index the releases: the first two are the head
  // and tail trimmed during kernel placement, the later ones come from failure paths. Service
  // names in page_requests lack the "BS." prefix that the call log uses.
  std::vector<std::pair<uint64_t, uint64_t>> page_frees() const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (auto& r : fw.page_requests)
      if (r.service == "FreePages") out.push_back({r.address, r.pages});
    return out;
  }

  void* table(const EFI_GUID& guid) const { return fw.configuration_table(guid); }
};

// What a normal boot calls, in order.
const std::vector<std::string> normal_boot = {
    "BS.AllocatePool",               // processor state record
    "BS.InstallConfigurationTable",  //   and its table
    "BS.HandleProtocol",             // loaded image
    "BS.AllocatePool",               // command line
    "BS.AllocatePool",               // options' working copy
    "BS.FreePool",
    "BS.LocateHandle",               // graphics outputs
    "BS.AllocatePool",               // kernel placement: memory map
    "BS.GetMemoryMap",
    "BS.AllocatePages",
    "BS.FreePool",
    "BS.FreePages",                  //   head
    "BS.FreePages",                  //   tail
    "Step.install_tpm_event_log_table",
    "Step.determine_secure_boot_state",
    "Step.dtb_from_config_table",
    "Step.initrd_via_load_file2",
    "Step.install_random_seed_table",
    "BS.AllocatePool",               // memory reservations
    "BS.InstallConfigurationTable",
    "BS.AllocatePool",               // first memory map
    "BS.GetMemoryMap",
    "BS.AllocatePages",              // new tree
    "BS.AllocatePool",               // final memory map
    "BS.GetMemoryMap",
    "BS.ExitBootServices",
    "RS.SetVirtualAddressMap",
};

TEST_F(BootFlowTest, NormalBootReachesTheStartUpPath) {
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry) << status_name(r.status) << "\n" << fw.console_text();
  // Compares the whole sequence, so a firmware call added to the flow, removed or moved fails
  // here. The tests that fail the n-th call of a service count along the same list.
  EXPECT_EQ(calls(), normal_boot);
  EXPECT_TRUE(fw.boot_services_exited());
  EXPECT_EQ(fw.console_text(), stub_lines({entering, booting, empty_dtb, exiting}));

  // The kernel goes 0x8000 above the lowest 2 MB boundary of free memory.
  const uint32_t conventional = fw.memory_base() + (24u << 20);
  EXPECT_EQ(r.entry->kernel_addr, conventional + 0x8000);
  void* tree = physical_pointer(r.entry->fdt_addr);
  ASSERT_EQ(fdt_check_header(tree), 0);
  EXPECT_EQ(r.entry->fdt_size, fdt_totalsize(tree));
  EXPECT_EQ(tree_property(tree, "/chosen", "kalvo,uefi-system-table"),
            be64(reinterpret_cast<uintptr_t>(fw.system_table())));
  // The limit is the kernel address rounded down to 4 MB, plus 512 MB. For free memory from
  // 0x41800000 the kernel is at 0x41808000, which rounds to 0x41800000 and gives 0x61800000.
  EXPECT_EQ(steps.initrd_limit, ((conventional + 0x8000) & ~0x3fffffu) + 0x20000000);

  // Published for the kernel: the processor state, completed after the exit,
  // and an empty memory-reservation list.
  auto* cpu = static_cast<cpu_state_record*>(table(cpu_state_table_guid));
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->exit_psr, fake_cpu.cpsr);
  EXPECT_EQ(cpu->exit_sctlr, fake_cpu.sctlr);
  auto* reserve = static_cast<memreserve_header*>(table(memreserve_table_guid));
  ASSERT_NE(reserve, nullptr);
  // The list is a bare header: 16 bytes allocated, room for 0 entries, none in use and no further
  // list linked.
  EXPECT_EQ(fw.pool_allocation_at(reserve)->size, 16u);
  EXPECT_EQ(reserve->size, 0u);
  EXPECT_EQ(reserve->count, 0u);
  EXPECT_EQ(reserve->next, 0u);

  // Nothing is released on success.
  EXPECT_TRUE(page_frees().size() == 2) << "only the placement's head and tail";
  EXPECT_EQ(fw.page_allocations().size(), 2u);  // reservation and tree
  EXPECT_EQ(fw.pool_allocations().size(), 5u); // record, command line, reservations, two maps
}

TEST_F(BootFlowTest, OffsetTableIsCorrectedBeforeAnyFirmwareCall) {
  run_boot(fw);
  // Exactly one correction, and with the next check no firmware call counted before it.
  EXPECT_EQ(startup_calls.offset_table_corrections, 1);
  EXPECT_EQ(startup_calls.calls_before_correction, 0);
}

TEST_F(BootFlowTest, WrongSignatureReturnsInvalidParameterSilently) {
  for (int byte = 0; byte < 8; ++byte) {
    SCOPED_TRACE(byte);
    reset_stub_settings();
    // Changes one bit in a different byte on each pass, for example 0x01000000 for byte 3. A check
    // that compared just the low 32 bits would let bytes 4 to 7 through.
    fw.system_table()->Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE ^ (uint64_t(0x01) << (8 * byte));
    auto r = run_boot(fw);
    EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
    // The system table pointer is stored before the signature is checked, so it is set even on
    // this early return. The firmware sees no call and the offset table is left uncorrected.
    EXPECT_EQ(saved_system_table, fw.system_table());
    EXPECT_TRUE(fw.calls().empty());
    EXPECT_EQ(startup_calls.offset_table_corrections, 0);
  }
}

// ---------------------------------------------------------------- failure table

struct flow_failure {
  const char* name;
  std::function<void(BootFlowTest&)> setup;
  // What the entry returns, which need not be the injected status: a device error from the command
  // line's allocation comes out as EFI_OUT_OF_RESOURCES, failed kernel pages as EFI_NOT_FOUND, and
  // a device error from the exit as EFI_LOAD_ERROR.
  EFI_STATUS status;
  std::vector<const char*> messages;  // after the entry report
  std::vector<std::string> last_calls;  // how the boot ends
};

TEST_F(BootFlowTest, FailureTable) {
  // The numbers given to fail_service count calls of that service from the start of the boot. For
  // AllocatePool, 1 is the processor state record, 2 the command line and 3 the options' working
  // copy, so a new allocation before these shifts the rows.
  const flow_failure rows[] = {
      {"processor check",
       [](BootFlowTest&) { fake_cpu.id_mmfr0 = 4; },
       EFI_UNSUPPORTED,
       {MESSAGE_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n"},
       {"BS.InstallConfigurationTable", "BS.FreePool"}},
      {"loaded image",
       [](BootFlowTest& t) { t.fw.fail_next("BS.HandleProtocol", EFI_UNSUPPORTED); },
       EFI_UNSUPPORTED,
       {MESSAGE_ERROR "ERROR: Failed to get loaded image protocol\n"},
       {"BS.InstallConfigurationTable", "BS.HandleProtocol"}},
      {"command line",
       [](BootFlowTest& t) { t.fw.fail_service("BS.AllocatePool", 2, EFI_DEVICE_ERROR); },
       EFI_OUT_OF_RESOURCES,
       {MESSAGE_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n"},
       {"BS.HandleProtocol", "BS.AllocatePool"}},
      {"options",
       [](BootFlowTest& t) { t.fw.fail_service("BS.AllocatePool", 3, EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES,
       {MESSAGE_ERROR "ERROR: Failed to parse options\n"},
       {"BS.AllocatePool", "BS.AllocatePool", "BS.FreePool"}},
      {"kernel placement",
       [](BootFlowTest& t) {
         // Without a graphics output there would be no framebuffer description to undo. With one,
         // the ending must show its table removed by InstallConfigurationTable and its memory
         // freed, then the command line freed.
         t.add_graphics_output();
         t.fw.fail_next("BS.AllocatePages", EFI_OUT_OF_RESOURCES);
       },
       EFI_NOT_FOUND,
       {booting, MESSAGE_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n",
        MESSAGE_ERROR "ERROR: Failed to relocate kernel\n"},
       // framebuffer description, then the command line
       {"BS.AllocatePages", "BS.FreePool", "BS.InstallConfigurationTable", "BS.FreePool",
        "BS.FreePool"}},
      {"kernel larger than free memory",
       [](BootFlowTest& t) {
         t.add_graphics_output();
         set_kernel_image(0x7000000, 0x10000);  // 112 MB: the fake has about 100 MB free
       },
       EFI_NOT_FOUND,
       {booting, MESSAGE_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n",
        MESSAGE_ERROR "ERROR: Failed to relocate kernel\n"},
       // no region took the pages; the map, framebuffer description, command line
       {"BS.GetMemoryMap", "BS.FreePool", "BS.InstallConfigurationTable", "BS.FreePool",
        "BS.FreePool"}},
      {"dtb= files",
       [](BootFlowTest& t) {
         t.add_graphics_output();
         // The default state, unknown, ignores dtb= and would not call load_option_files at all,
         // so the injected failure would not be met.
         steps.secure_boot_state = secure_boot_disabled;
         t.fw.fail_next("Step.load_option_files", EFI_OUT_OF_RESOURCES);
       },
       EFI_OUT_OF_RESOURCES,
       {booting, MESSAGE_ERROR "ERROR: Failed to load device tree!\n"},
       // kernel reservation (the image region has size 0), framebuffer, command line
       {"Step.load_option_files", "BS.FreePages", "BS.InstallConfigurationTable", "BS.FreePool",
        "BS.FreePool"}},
      {"new tree or exit",
       [](BootFlowTest& t) {
         t.add_graphics_output();
         // The expected ending goes from the failed exit straight to the releases, with no second
         // attempt: first the new tree's pages, then the kernel reservation, the framebuffer
         // description and the command line.
         t.fw.fail_next("BS.ExitBootServices", EFI_DEVICE_ERROR);
       },
       EFI_LOAD_ERROR,
       {booting, empty_dtb, exiting, MESSAGE_ERROR "ERROR: Exit boot services failed.\n",
        update_failed},
       {"BS.ExitBootServices", "BS.FreePages", "BS.FreePool", "BS.FreePages",
        "BS.InstallConfigurationTable", "BS.FreePool", "BS.FreePool"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    restart(u"console=ttyAMA0");
    // Runs after restart(), which would otherwise wipe the step settings and injected failures
    // that the row makes.
    row.setup(*this);
    auto r = run_boot(fw);
    EXPECT_FALSE(r.entry);
    EXPECT_EQ(r.status, row.status) << status_name(r.status);
    // The entry report comes first in every row, even when the processor check fails, because it
    // is printed before the first step that can fail here.
    std::string expected = stub_line(entering);
    for (const char* m : row.messages) expected += stub_line(m);
    EXPECT_EQ(fw.console_text(), expected);
    auto names = calls();
    // Must stop the test when it fails: the iterator below would otherwise point before the start
    // of names.
    ASSERT_GE(names.size(), row.last_calls.size());
    EXPECT_EQ(std::vector<std::string>(names.end() - row.last_calls.size(), names.end()),
              row.last_calls);
    EXPECT_TRUE(fw.page_allocations().empty());
    EXPECT_EQ(table(framebuffer_info_table_guid), nullptr);
    // Pool memory as such may remain: in the "loaded image" row the boot ends without freeing the
    // processor state record. The type singles out the framebuffer description, which is allocated
    // as runtime services data.
    for (auto& p : fw.pool_allocations())
      EXPECT_NE(p.type, EfiRuntimeServicesData) << "framebuffer description left behind";
  }
}

TEST_F(BootFlowTest, FailedExitReleasesInitrdAndFilesTreeAtTheirAddresses) {
  add_graphics_output();
  steps.secure_boot_state = secure_boot_disabled;
  steps.files_tree = fixture_dtb("uefi_board");
  steps.initrd_size = 0x123456;
  steps.initrd_loaded = 0x1000;  // pages stay allocated for the probed size
  fw.fail_next("BS.ExitBootServices", EFI_DEVICE_ERROR);
  auto r = run_boot(fw);
  ASSERT_EQ(r.status, EFI_LOAD_ERROR);

  // Allocations in order: reservation (after its 34 MB), files tree,
  // initrd, new tree.
  std::vector<fake_firmware::page_request> allocations;
  // Collects the allocations in request order, so that each release can be matched to the address
  // its allocation really got.
  for (auto& p : fw.page_requests)
    if (p.service == "AllocatePages") allocations.push_back(p);
  ASSERT_EQ(allocations.size(), 4u);
  auto frees = page_frees();
  ASSERT_EQ(frees.size(), 2u + 4u);  // placement's head and tail, then the releases
  // new tree (by the final-tree step), then the flow's: initrd, files tree, reservation
  EXPECT_EQ(frees[2], std::make_pair(allocations[3].result, uint64_t(512)));
  EXPECT_EQ(frees[3].first, allocations[2].result);
  EXPECT_EQ(frees[4].first, allocations[1].result);
  // The reservation begins 0x3000 into its allocation, as the kernel sits 0x8000 above a 2 MB
  // boundary with 0x5000 reserved below it. Of the 8704 pages in 34 MB, 3 are trimmed at the head
  // and 509 at the tail, which leaves the 8192 checked below.
  EXPECT_EQ(frees[5].first, allocations[0].result + 0x3000);
  // Rounds up to 292 pages for the probed size. Going by the loaded size of 0x1000 would release
  // one page and leave 291 behind.
  EXPECT_EQ(frees[3].second, (0x123456u + 4095) / 4096);
  EXPECT_EQ(frees[4].second, (steps.files_tree.size() + 4095) / 4096);
  EXPECT_EQ(frees[5].second, 0x2000000u / 4096);
  EXPECT_TRUE(fw.page_allocations().empty());
  EXPECT_EQ(steps.option_prefix, u"dtb=");
  EXPECT_EQ(steps.option_prefix_bytes, 8);
  // The highest 32-bit address: the files tree may lie anywhere that a 32-bit pointer reaches,
  // unlike the initrd, whose limit follows the kernel.
  EXPECT_EQ(steps.option_limit, 0xffffffffu);
  EXPECT_EQ(fw.console_text(),
            stub_lines({entering, booting, MESSAGE_INFO "Using DTB from command line\n", exiting,
                        MESSAGE_ERROR "ERROR: Exit boot services failed.\n", update_failed}));
}

TEST_F(BootFlowTest, FailedExitNeverReleasesAFirmwareOrEmptyTree) {
  bytes board = fixture_dtb("uefi_board");
  for (bool firmware_tree : {true, false}) {
    SCOPED_TRACE(firmware_tree);
    restart();
    if (firmware_tree) {
      // The tree is placed in the fake's memory and was not allocated by the flow. The generated
      // empty tree has no page allocation of its own either, so both passes expect the same two
      // releases after the trimming.
      steps.firmware_tree = fw.firmware_copy(board);
      steps.firmware_tree_size = uint32_t(board.size());
    }
    fw.fail_next("BS.ExitBootServices", EFI_DEVICE_ERROR);
    ASSERT_EQ(run_boot(fw).status, EFI_LOAD_ERROR);
    auto frees = page_frees();
    ASSERT_EQ(frees.size(), 2u + 2u);  // head, tail; new tree, reservation
    EXPECT_EQ(frees[3].second, 0x2000000u / 4096);
    EXPECT_TRUE(fw.page_allocations().empty());
  }
}

// A kernel larger than 32 MiB: entered with its image and bss inside the
// reservation, which a later failure releases whole.
TEST_F(BootFlowTest, LargerKernelReservationCoversItAndIsReleasedWhole) {
  const uint32_t size = 0x4000000, bss = 0x10000;
  // 0x5000 below the kernel, 64 MB of image and 64 KB of bss make 0x4015000 bytes, or 16405 pages.
  // The sum is a multiple of 4096, so the division loses nothing.
  const uint64_t reserve_pages = (0x5000 + size + bss) / 4096;
  for (bool exit_fails : {false, true}) {
    SCOPED_TRACE(exit_fails);
    restart();
    set_kernel_image(size, bss);
    if (exit_fails) fw.fail_next("BS.ExitBootServices", EFI_DEVICE_ERROR);
    auto r = run_boot(fw);
    std::vector<fake_firmware::page_request> allocations;
    for (auto& p : fw.page_requests)
      if (p.service == "AllocatePages") allocations.push_back(p);
    ASSERT_FALSE(allocations.empty());
    // The 2 MB on top, 512 pages, leave room to move the kernel base up to a 2 MB boundary
    // wherever the allocation starts. Here 16917 pages are requested and the surplus is given
    // back.
    EXPECT_EQ(allocations[0].pages, reserve_pages + 0x200000 / 4096);
    const uint64_t reserve = allocations[0].result + 0x3000;  // allocation on a 2 MB boundary
    if (!exit_fails) {
      ASSERT_TRUE(r.entry) << status_name(r.status) << "\n" << fw.console_text();
      EXPECT_EQ(r.entry->kernel_addr, reserve + 0x5000);
      auto live = fw.page_allocations();
      ASSERT_FALSE(live.empty());
      EXPECT_EQ(live[0].address, reserve);
      EXPECT_EQ(live[0].pages, reserve_pages);
    } else {
      ASSERT_EQ(r.status, EFI_LOAD_ERROR);
      // The reservation is released last and as a single range; address and page count must both
      // be those left after trimming.
      EXPECT_EQ(page_frees().back(), std::make_pair(reserve, reserve_pages));
      EXPECT_TRUE(fw.page_allocations().empty());
    }
  }
}

// ---------------------------------------------------------------- edge cases

TEST_F(BootFlowTest, EmptyLoadOptionsGiveAnEmptyCommandLine) {
  fw.set_load_options(u"");
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  EXPECT_FALSE(tree_property(physical_pointer(r.entry->fdt_addr), "/chosen", "bootargs"));
  // Index 1 is the second pool request, the command line. An empty one still takes a byte for its
  // terminator.
  EXPECT_EQ(fw.pool_requests[1].size, 1u) << "command line of size 1";
}

TEST_F(BootFlowTest, GraphicsOutputGetsAFramebufferDescription) {
  add_graphics_output();
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  auto* record = static_cast<framebuffer_info_record*>(table(framebuffer_info_table_guid));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(steps.framebuffer_record, record);
  EXPECT_TRUE(steps.framebuffer_guid_ok);
  // The size handed on is that of the handle buffer, one handle here, and not the size of the
  // record.
  EXPECT_EQ(steps.framebuffer_size, sizeof(EFI_HANDLE));
  EXPECT_EQ(fw.pool_allocation_at(record)->type, EfiRuntimeServicesData);
  EXPECT_EQ(fw.pool_allocation_at(record)->size, 64u);
  // The double of configure_framebuffer stores the pointer and writes nothing to the record, so
  // zeros found here were put there by the flow.
  const auto* raw = reinterpret_cast<const uint8_t*>(record);
  EXPECT_EQ(bytes(raw, raw + 64), bytes(64, 0)) << "pool memory is not cleared";
  EXPECT_EQ(fw.console_text(), stub_lines({entering, booting, empty_dtb, exiting}));
}

TEST_F(BootFlowTest, FramebufferSetupFailureRemovesTheDescriptionSilently) {
  add_graphics_output();
  fw.fail_next("Step.configure_framebuffer", EFI_NOT_FOUND);
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  EXPECT_EQ(table(framebuffer_info_table_guid), nullptr);
  // As many as in a normal boot without graphics: the description's allocation is gone again, and
  // the failed setup did not stop the boot.
  EXPECT_EQ(fw.pool_allocations().size(), 5u);
  EXPECT_EQ(fw.console_text(), stub_lines({entering, booting, empty_dtb, exiting}));
}

TEST_F(BootFlowTest, NoGraphicsOutputMeansNoDescriptionAndNoMessage) {
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  // Looks in the full log rather than the names, because the status matters: the flow did search
  // for graphics outputs and was told there are none.
  auto locate = std::find_if(fw.calls().begin(), fw.calls().end(),
                             [](auto& c) { return c.service == "BS.LocateHandle"; });
  ASSERT_NE(locate, fw.calls().end());
  EXPECT_EQ(locate->status, EFI_NOT_FOUND);
  EXPECT_EQ(fw.console_text(), stub_lines({entering, booting, empty_dtb, exiting}));
  EXPECT_EQ(table(framebuffer_info_table_guid), nullptr);
}

TEST_F(BootFlowTest, DeviceTreeChoice) {
  bytes board = fixture_dtb("uefi_board");
  struct row {
    const char* name;
    int secure_boot;
    const char16_t* options;
    bool files, firmware;
    std::vector<const char*> messages;  // between "Booting" and "Exiting"
    // Says that the step is called, not that it finds a file: with secure boot off it runs even
    // when the options hold no dtb=, and comes back empty. The option "quiet2" must not count as
    // "quiet", so messages are still expected in that row.
    bool loads_files;
  };
  const char* ignoring = MESSAGE_ERROR "ERROR: Ignoring DTB from command line.\n";
  const char* from_files = MESSAGE_INFO "Using DTB from command line\n";
  const char* from_firmware = MESSAGE_INFO "Using DTB from configuration table\n";
  const row rows[] = {
      {"secure boot off, files", secure_boot_disabled, u"dtb=board.dtb", true, true, {from_files}, true},
      {"secure boot off, no dtb=", secure_boot_disabled, u"quiet2", false, true, {from_firmware}, true},
      {"secure boot off, nothing", secure_boot_disabled, u"", false, false, {empty_dtb}, true},
      {"unknown state ignores dtb=", secure_boot_unknown, u"dtb=board.dtb", true, true,
       {ignoring, from_firmware}, false},
      {"secure boot on, dtb= inside a word", secure_boot_enabled, u"xdtb=y", true, false,
       {ignoring, empty_dtb}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    restart(r.options);
    steps.secure_boot_state = r.secure_boot;
    if (r.files) steps.files_tree = board;
    if (r.firmware) {
      steps.firmware_tree = fw.firmware_copy(board);
      steps.firmware_tree_size = uint32_t(board.size());
    }
    auto result = run_boot(fw);
    ASSERT_TRUE(result.entry);
    std::vector<const char*> all = {entering, booting};
    all.insert(all.end(), r.messages.begin(), r.messages.end());
    all.push_back(exiting);
    std::string expected;
    for (const char* m : all) expected += stub_line(m);
    EXPECT_EQ(fw.console_text(), expected);
    auto names = calls();
    // The flag compares as 1 or 0, so true stands for exactly one call.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Step.load_option_files"), r.loads_files);
    // A loaded files tree wins over the firmware's. Both are copies of the same board, so the
    // "model" property only tells a board tree from the empty one; which source was used shows in
    // the message checked above.
    const bool uses_board = (r.files && r.loads_files) || (r.firmware && !(r.files && r.loads_files));
    EXPECT_EQ(bool(tree_property(physical_pointer(result.entry->fdt_addr), "/", "model")),
              uses_board);
  }
}

TEST_F(BootFlowTest, InitrdStep) {
  // A failure is reported and the boot goes on without an initrd.
  fw.fail_next("Step.initrd_via_load_file2", EFI_LOAD_ERROR);
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  EXPECT_EQ(fw.console_text(),
            stub_lines({entering, booting, empty_dtb, MESSAGE_ERROR "ERROR: Failed to load initrd!\n",
                        exiting}));
  EXPECT_FALSE(tree_property(physical_pointer(r.entry->fdt_addr), "/chosen", "kalvo,initrd-start"));

  // "noinitrd" skips the step.
  restart(u"noinitrd");
  // A provider is present, so it is the option and not a missing initrd that keeps the step from
  // being called.
  steps.initrd_size = 0x1000;
  r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  auto names = calls();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Step.initrd_via_load_file2"), 0);

  // An initrd reaches the tree.
  restart();
  steps.initrd_size = 0x123456;
  r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  auto start = tree_property(physical_pointer(r.entry->fdt_addr), "/chosen", "kalvo,initrd-start");
  auto end = tree_property(physical_pointer(r.entry->fdt_addr), "/chosen", "kalvo,initrd-end");
  ASSERT_TRUE(start && end);
  uint64_t s = 0, e = 0;
  // Device tree values are big-endian: the 8 bytes are shifted in from the most significant one,
  // for both addresses at once.
  for (int i = 0; i < 8; ++i) s = (s << 8) | (*start)[i], e = (e << 8) | (*end)[i];
  EXPECT_EQ(e - s, 0x123456u);
  // The end address is exclusive while the limit is the last usable address, hence the 1. Adding
  // it in 64 bits keeps a limit of 0xffffffff from wrapping to 0.
  EXPECT_LE(e, steps.initrd_limit + 1ull);
}

TEST_F(BootFlowTest, InitrdLimitFollowsTheKernelAddress) {
  // Free memory that starts 0x4000 above a 2 MB boundary moves the kernel
  // base up by 2 MB.
  EFI_PHYSICAL_ADDRESS taken = fw.memory_base() + (24u << 20);
  // Four pages are 0x4000 bytes, taken right where free memory starts at 24 MB. The next 2 MB
  // boundary with free memory above it is then at 26 MB.
  ASSERT_EQ(fw.boot().AllocatePages(AllocateAddress, EfiBootServicesData, 4, &taken), EFI_SUCCESS);
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  const uint32_t kernel_base = fw.memory_base() + (26u << 20);
  EXPECT_EQ(r.entry->kernel_addr, kernel_base + 0x8000);
  // The rounding to 4 MB can hide the move: with memory from 0x40000000 the kernel goes to
  // 0x41a08000, which rounds to 0x41800000 and gives the same limit, 0x61800000, as a normal boot.
  EXPECT_EQ(steps.initrd_limit, ((kernel_base + 0x8000) & ~0x3fffffu) + 0x20000000);
  char info[128];
  std::snprintf(info, sizeof info,
                MESSAGE_INFO "Free memory starts at 0x%x, setting kernel_base to 0x%x\n",
                unsigned(taken + 0x4000), kernel_base);
  EXPECT_NE(fw.console_text().find(stub_line(info)), std::string::npos);
}

TEST_F(BootFlowTest, FirmwarePropertiesTables) {
  struct row {
    const char* name;
    bool properties;
    uint64_t protection;
    bool rt_properties;
    // One bit for each runtime service. SetVirtualAddressMap is 0x80, so 0x3f7f has every one of
    // the 14 used bits but that one, and 0x7f | 0x4000 lacks it as well.
    uint32_t supported;
    const char16_t* options;
    bool virtual_map_call;
    bool identity;
  };
  const row rows[] = {
      {"no tables", false, 0, false, 0, u"", true, false},
      {"runtime services without SetVirtualAddressMap", false, 0, true, 0x3f7f, u"", false, false},
      {"bits above the used 14 are ignored", false, 0, true, 0x7f | 0x4000, u"", false, false},
      {"SetVirtualAddressMap present never clears novamap", false, 0, true, 0x3fff,
       u"efi=novamap", false, false},
      {"runtime regions mapped 1:1", true, 1, false, 0, u"", true, true},
      {"other protection bits", true, 2, false, 0, u"", true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    restart(r.options);
    // The firmware gets the addresses of these locals, so they have to live until run_boot()
    // returns. They are installed after restart(), which would drop them.
    EFI_PROPERTIES_TABLE properties{0x10000, sizeof(EFI_PROPERTIES_TABLE), r.protection};
    EFI_RT_PROPERTIES_TABLE rt{1, sizeof(EFI_RT_PROPERTIES_TABLE), r.supported};
    if (r.properties) fw.set_configuration_table(EFI_PROPERTIES_TABLE_GUID, &properties);
    if (r.rt_properties) fw.set_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID, &rt);
    auto result = run_boot(fw);
    ASSERT_TRUE(result.entry);
    // Stops the test on a mismatch, since the first recorded call is indexed below.
    ASSERT_EQ(fw.virtual_map_calls.size(), r.virtual_map_call ? 1u : 0u);
    if (r.virtual_map_call) {
      EFI_MEMORY_DESCRIPTOR d;
      // The map was recorded as raw bytes, so its first descriptor is copied out before its fields
      // are read. Equal virtual and physical starts there stand for a 1:1 mapping.
      std::memcpy(&d, fw.virtual_map_calls[0].map.data(), sizeof d);
      EXPECT_EQ(d.VirtualStart == d.PhysicalStart, r.identity);
    }
  }
}

TEST_F(BootFlowTest, MemoryReservationFailuresDoNotStopTheBoot) {
  struct row {
    const char* service;
    // Counted from the start of a boot without graphics output: the fifth pool allocation and the
    // second table installation are those of the memory reservations. A graphics output would add
    // one of each before them.
    unsigned call;
    const char* message;
    // A normal boot ends with 5 pool allocations. The failed allocation is missing from them,
    // giving 4; after the failed installation the record is still there, giving 5.
    size_t pool_left;
  };
  const row rows[] = {
      {"BS.AllocatePool", 5, MESSAGE_ERROR "ERROR: Failed to allocate memreserve entry!\n", 4},
      {"BS.InstallConfigurationTable", 2,
       MESSAGE_ERROR "ERROR: Failed to install memreserve config table!\n", 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.service);
    restart();
    fw.fail_service(r.service, r.call, EFI_OUT_OF_RESOURCES);
    auto result = run_boot(fw);
    ASSERT_TRUE(result.entry);
    EXPECT_EQ(fw.console_text(), stub_lines({entering, booting, empty_dtb, r.message, exiting}));
    EXPECT_EQ(table(memreserve_table_guid), nullptr);
    EXPECT_EQ(fw.pool_allocations().size(), r.pool_left) << "the record is not freed";
  }
}

TEST_F(BootFlowTest, QuietKeepsTheEntryReportAndErrorsOnly) {
  fw.set_load_options(u"quiet");
  fw.fail_next("Step.initrd_via_load_file2", EFI_LOAD_ERROR);
  auto r = run_boot(fw);
  ASSERT_TRUE(r.entry);
  // The entry report is printed before the command line has been read, so "quiet" cannot suppress
  // it. The three later information messages are gone, while the error stays.
  EXPECT_EQ(fw.console_text(),
            stub_lines({entering, MESSAGE_ERROR "ERROR: Failed to load initrd!\n"}));
}

TEST_F(BootFlowTest, EarlyPciShutdownComesBeforeTheFinalMap) {
  fw.set_load_options(u"efi=disable_early_pci_dma");
  ASSERT_TRUE(run_boot(fw).entry);
  auto names = calls();
  auto pci = std::find(names.begin(), names.end(), "Step.shut_down_pci_dma");
  ASSERT_NE(pci, names.end());
  // Compares everything from the shutdown to the end of the boot. ExitBootServices needs the key
  // of the current memory map, so a step that may change the map has to come before the final
  // GetMemoryMap.
  EXPECT_EQ(std::vector<std::string>(pci, names.end()),
            (std::vector<std::string>{"Step.shut_down_pci_dma", "BS.AllocatePool",
                                      "BS.GetMemoryMap", "BS.ExitBootServices",
                                      "RS.SetVirtualAddressMap"}));
}

}  // namespace
