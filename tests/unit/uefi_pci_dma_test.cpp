// SPDX-License-Identifier: BSD-2-Clause
// PCI bus-master shutdown against the fake firmware's PCI devices: which
// devices lose their drivers, which bridges stop bus-mastering, the failure
// messages, and a failure of every firmware call.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_firmware.h"
#include "tests/support/fake_pci.h"
#include "uefi/console.h"
#include "uefi/pci_dma.h"

namespace {

using boot_test::fake_firmware;
using boot_test::fake_pci_device;
using boot_test::pci_bus_master;
using boot_test::pci_class_bridge;
using boot_test::pci_class_network;
using boot_test::pci_class_vga;

// Clearing the bus-master bit, 0x0004, from this value gives the 0x0003 that the bridge rows
// expect.
constexpr UINT16 io_memory_master = 0x0007;  // I/O, memory and bus-master enable

const std::string locate_message = "EFI stub: ERROR: Failed to locate PCI I/O handles'\n";
const std::string pool_message = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n";
const std::string write_message = "EFI stub: ERROR: Failed to disable PCI busmastering\n";

// One row holds the set-up of a fake device and the outcome expected for it. The last two fields
// are compared only by the test that walks machine; the specs of the failing-access test fill them
// but do not check them, and the sweep takes just bus, class_word and command.
struct device_spec {
  const char* name;
  UINTN bus;
  UINT16 class_word;
  UINT16 command;
  // A refused write is still recorded in the device's writes, but the command register keeps its
  // value: the 0xffff row expects a write of 0xfffb and a final 0xffff.
  bool write_fails;
  bool disconnected;       // expected: pass 1 disconnects it
  UINT16 command_after;    // expected
};

// A small machine: devices on the root bus, two bridges, devices behind
// them, a VGA controller behind a bridge.
const device_spec machine[] = {
    {"root network", 0, pci_class_network, io_memory_master, false, false, io_memory_master},
    {"root bridge", 0, pci_class_bridge, io_memory_master, false, false, 0x0003},
    {"root VGA", 0, pci_class_vga, io_memory_master, false, false, io_memory_master},
    {"bridge on bus 1", 1, pci_class_bridge, io_memory_master, false, true, 0x0003},
    {"VGA on bus 1", 1, pci_class_vga, io_memory_master, false, false, io_memory_master},
    {"network on bus 2", 2, pci_class_network, io_memory_master, false, true, io_memory_master},
    {"idle bridge on bus 2", 2, pci_class_bridge, 0x0003, false, true, 0x0003},
    {"bridge that fails the write", 2, pci_class_bridge, 0xffff, true, true, 0xffff},
    {"last bridge", 3, pci_class_bridge, pci_bus_master, false, true, 0x0000},
};

// The member order matters: fw is declared first, so it is constructed before any device and
// destroyed after all of them.
struct PciDmaTest : ::testing::Test {
  fake_firmware fw;
  std::vector<std::unique_ptr<fake_pci_device>> devices;

  // Devices are created in the order of specs, so devices[i] belongs to specs[i] and the tests can
  // index both together. Holding them by pointer keeps each device at one address while the vector
  // grows.
  void build(const device_spec* specs, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      devices.push_back(
          std::make_unique<fake_pci_device>(specs[i].bus, specs[i].class_word, specs[i].command));
      devices.back()->write_fails = specs[i].write_fails;
    }
  }
  // Runs after each TEST_F body, while fw and devices still exist. The streamed text is evaluated
  // only when the expectation fails, so front() is not reached on an empty list.
  void TearDown() override {
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    EXPECT_TRUE(fw.pool_allocations().empty()) << "handle buffer not released";
  }
};

// The two passes judge a device differently, and the table separates them. The root bridge keeps
// its drivers but goes from 0x0007 to 0x0003; the VGA controller on bus 1 is left alone
// altogether; the network device on bus 2 is disconnected but keeps its command; the bridge on bus
// 1 gets both treatments.
TEST_F(PciDmaTest, DisconnectsOffTheRootBusThenStopsEveryBridge) {
  build(machine, std::size(machine));
  shut_down_pci_dma();
  std::vector<EFI_HANDLE> expected_disconnects;
  for (size_t i = 0; i < std::size(machine); ++i) {
    const device_spec& d = machine[i];
    // Handles are gathered in table order, so the later comparison checks the order of the
    // disconnects as well as their set.
    if (d.disconnected) expected_disconnects.push_back(devices[i]->handle());
    EXPECT_EQ(devices[i]->command(), d.command_after) << d.name;
    // A bridge whose bus-master bit is clear, and every non-bridge, gets no write.
    bool written = d.class_word == pci_class_bridge && (d.command & pci_bus_master);
    EXPECT_EQ(devices[i]->writes.size(), written ? 1u : 0u) << d.name;
    if (written) {
      EXPECT_EQ(devices[i]->writes[0], d.command & ~pci_bus_master) << d.name;
    }
  }
  EXPECT_EQ(fw.disconnected, expected_disconnects);
  // One message stands for the one bridge whose write fails. The last bridge comes after it in the
  // table and must still end at 0x0000, so a failed write does not end the pass.
  EXPECT_EQ(fw.console_text(), write_message);

  // Every disconnect comes before the first write: two passes.
  auto names = fw.call_names();
  // The search runs backwards, so rend minus the iterator minus 1 turns the result into a forward
  // index. With five names and the last disconnect at index 3, the iterator is rbegin + 1, the
  // difference is 4 and the index is 3. A missing disconnect would give -1 and pass here, but the
  // comparison of fw.disconnected above rules that out.
  auto last_disconnect = std::find(names.rbegin(), names.rend(), "BS.DisconnectController");
  auto first_write = std::find(names.begin(), names.end(), "PCI.Write");
  EXPECT_LT(names.rend() - last_disconnect - 1, first_write - names.begin());
}

TEST_F(PciDmaTest, NoPciHandlesIsSilent) {
  // With no device built, the first LocateHandle is the whole run: no buffer is allocated and
  // nothing has to be released.
  shut_down_pci_dma();
  EXPECT_EQ(fw.call_names(), std::vector<std::string>{"BS.LocateHandle"});
  EXPECT_EQ(fw.console_text(), "");
}

// Each row fails at a different access. Without a location or a class the device is neither
// disconnected nor written; a failing command read matters only in the second pass, so that bridge
// is still disconnected. The healthy bridge at the end shows that the loops go on past the
// failures.
TEST_F(PciDmaTest, DevicesWhoseAccessesFailAreSkippedSilently) {
  const device_spec specs[] = {
      {"location fails", 1, pci_class_network, io_memory_master, false, false, 0},
      {"class read fails", 1, pci_class_bridge, io_memory_master, false, false, 0},
      {"command read fails", 1, pci_class_bridge, io_memory_master, false, true, 0},
      {"bridge after them", 1, pci_class_bridge, io_memory_master, false, true, 0},
  };
  build(specs, std::size(specs));
  devices[0]->location_fails = true;
  devices[1]->class_read_fails = true;
  devices[2]->command_read_fails = true;
  shut_down_pci_dma();
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(fw.disconnected, (std::vector<EFI_HANDLE>{devices[2]->handle(), devices[3]->handle()}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(devices[i]->writes.empty()) << specs[i].name;
  EXPECT_EQ(devices[3]->command(), 0x0003);
  EXPECT_EQ(fw.console_text(), "");
}

TEST_F(PciDmaTest, HandleWithoutAnInterfaceIsSkippedInBothPasses) {
  // The empty handle is installed before the bridge, so handling the bridge correctly shows that
  // both passes continue beyond a null interface.
  fw.install_protocol(fw.new_handle(), EFI_PCI_IO_PROTOCOL_GUID, nullptr);
  fake_pci_device bridge(1, pci_class_bridge, io_memory_master);
  shut_down_pci_dma();
  EXPECT_EQ(fw.disconnected, std::vector<EFI_HANDLE>{bridge.handle()});
  EXPECT_EQ(bridge.command(), 0x0003);
  EXPECT_EQ(fw.console_text(), "");
}

// k counts the calls of that one service from 1, and calls is the complete expected call log, not
// just the part after the failure.
struct early_failure_case {
  const char* service;
  unsigned k;
  EFI_STATUS status;
  std::string message;
  std::vector<std::string> calls;
};

// The first LocateHandle asks for the size and the second fills the buffer. If the size query
// reports plain success there is nothing to fetch, so that row ends quietly without allocating.
// Only the last row fails with a buffer in hand, hence its FreePool.
TEST(PciDmaCases, EarlyFailuresPrintTheirMessageAndReleaseTheBuffer) {
  const early_failure_case cases[] = {
      {"BS.LocateHandle", 1, EFI_DEVICE_ERROR, locate_message, {"BS.LocateHandle"}},
      {"BS.LocateHandle", 1, EFI_SUCCESS, "", {"BS.LocateHandle"}},
      {"BS.AllocatePool", 1, EFI_OUT_OF_RESOURCES, pool_message,
       {"BS.LocateHandle", "BS.AllocatePool"}},
      {"BS.LocateHandle", 2, EFI_DEVICE_ERROR, locate_message,
       {"BS.LocateHandle", "BS.AllocatePool", "BS.LocateHandle", "BS.FreePool"}},
  };
  for (const auto& c : cases) {
    fake_firmware fw;
    // A bus-mastering bridge is present in each row, so an empty write list means that the early
    // exit was taken and not that there was nothing to stop.
    fake_pci_device bridge(1, pci_class_bridge, io_memory_master);
    fw.fail_service(c.service, c.k, c.status);
    shut_down_pci_dma();
    const std::string what = std::string(c.service) + " #" + std::to_string(c.k);
    EXPECT_EQ(fw.console_text(), c.message) << what;
    EXPECT_EQ(fw.call_names(), c.calls) << what;
    EXPECT_TRUE(fw.pool_allocations().empty()) << what;
    EXPECT_TRUE(bridge.writes.empty()) << what;
  }
}

TEST(PciDmaCases, MessagesFollowTheThreshold) {
  fake_firmware fw;
  // The same failure prints locate_message in the first early-failure row; at this threshold the
  // console must stay empty.
  message_threshold = 3;
  fw.fail_service("BS.LocateHandle", 1, EFI_DEVICE_ERROR);
  shut_down_pci_dma();
  EXPECT_EQ(fw.console_text(), "");
}

// A clean run first logs the service behind each call; the loop then rebuilds the same machine and
// fails call n. Everything before call n repeats the clean run, so services[n - 1] names the call
// that fails. write_fails is not applied here, which leaves the injected failure as the only one.
TEST(PciDmaSweep, EveryFailingCallStillReleasesTheHandleBuffer) {
  std::vector<std::string> services;
  {
    fake_firmware fw;
    std::vector<std::unique_ptr<fake_pci_device>> devices;
    for (const auto& d : machine)
      devices.push_back(std::make_unique<fake_pci_device>(d.bus, d.class_word, d.command));
    shut_down_pci_dma();
    for (const auto& call : fw.calls()) services.push_back(call.service);
  }
  for (unsigned n = 1; n <= services.size(); ++n) {
    if (services[n - 1] == "BS.FreePool") continue;  // a failed release keeps its buffer
    fake_firmware fw;
    std::vector<std::unique_ptr<fake_pci_device>> devices;
    for (const auto& d : machine)
      devices.push_back(std::make_unique<fake_pci_device>(d.bus, d.class_word, d.command));
    fw.fail_call(n, EFI_DEVICE_ERROR);
    shut_down_pci_dma();
    const std::string what = "call " + std::to_string(n) + " (" + services[n - 1] + ") failing";
    EXPECT_TRUE(fw.errors.empty()) << what << ": " << fw.errors.front();
    EXPECT_TRUE(fw.pool_allocations().empty()) << what;
    // Whatever failed, only bridges are ever written.
    for (size_t i = 0; i < devices.size(); ++i) {
      if (machine[i].class_word != pci_class_bridge) {
        EXPECT_TRUE(devices[i]->writes.empty()) << what;
      }
    }
  }
}

}  // namespace
