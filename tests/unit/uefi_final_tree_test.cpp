// SPDX-License-Identifier: BSD-2-Clause
// The kernel's device tree, the exit from boot services and the runtime
// virtual address map, against the fake firmware and real libfdt.
#include <libfdt.h>

#include <cstring>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/damaged_trees.h"
#include "tests/support/fake_firmware.h"
#include "tests/support/stub_test_helpers.h"
#include "tests/support/test_support.h"
#include "uefi/boot_main.h"
#include "uefi/console.h"
#include "uefi/final_tree.h"
#include "uefi/options.h"
#include "uefi/system_table.h"

namespace {

using namespace boot_test;

// Runs build_final_tree_and_exit against a fake firmware and reads the outcome back from three
// places: the tree at new_fdt through libfdt, the memory map that "/chosen" points to, and the
// calls and allocations the fake recorded. On success a first map is read, the tree is built, boot
// services are left and SetVirtualAddressMap is called. Two steps are also driven alone:
// assign_runtime_virtual_addresses on hand-made descriptors, and exit_boot_services_with_retry
// with a callback that can fail. The globals opt_novamap and runtime_identity_mapped choose how
// runtime regions are mapped.
constexpr const char* exiting = MESSAGE_INFO "Exiting boot services...\n";
constexpr const char* construct_failed = MESSAGE_ERROR "ERROR: Unable to construct new device tree.\n";
// The new tree gets a fixed 2 MB, 512 pages, however small the packed result is.
constexpr uint32_t tree_pages = 0x200000 / 4096;

// Steps by desc_size and not by the struct's size, because firmware may use larger descriptors.
// Each one is copied out with memcpy, so the map needs no alignment. desc_size must be at least
// the size of the struct; a tail shorter than one descriptor is ignored, and an empty map gives an
// empty vector.
std::vector<EFI_MEMORY_DESCRIPTOR> descriptors_of(const void* map, size_t size, size_t desc_size) {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (size_t at = 0; at + desc_size <= size; at += desc_size) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, static_cast<const uint8_t*>(map) + at, sizeof d);
    out.push_back(d);
  }
  return out;
}

// Sorts a copy, so that property names can be compared without fixing the order in which they were
// written.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Folds the bytes in from the most significant one, so shorter properties work too: the four bytes
// 0, 0, 0, 48 give 48. chosen_map relies on this, as the map's size and descriptor size are 32-bit
// cells. No bytes give 0, and with more than eight the first ones are shifted out.
uint64_t be64_value(const bytes& b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

// A tree made with libfdt: a root with one filler property of the given size.
bytes tree_with_filler(size_t filler, size_t capacity) {
  bytes t(capacity);
  EXPECT_EQ(fdt_create_empty_tree(t.data(), int(capacity)), 0);
  bytes fill(filler, 0x5a);
  EXPECT_EQ(fdt_setprop(t.data(), 0, "filler", fill.data(), int(fill.size())), 0);
  // Packing drops the spare capacity that fdt_setprop needed, and the resize then makes the vector
  // as long as the header's total size.
  EXPECT_EQ(fdt_pack(t.data()), 0);
  t.resize(fdt_totalsize(t.data()));
  return t;
}

struct FinalTreeTest : ::testing::Test {
  fake_firmware fw;
  uint32_t new_fdt = 0;

  void TearDown() override {
    for (auto& e : fw.errors) ADD_FAILURE() << e;
  }

  // A fresh firmware for the next row of a table.
  void restart() {
    // The errors are reported first, because they vanish with the old object.
    for (auto& e : fw.errors) ADD_FAILURE() << e;
    // fw is a member, so it is destroyed and built again in place. It must be alive again on
    // return, since the fixture destroys it once more at the end.
    fw.~fake_firmware();
    new (&fw) fake_firmware();
  }

  // The defaults stand for no old tree and no initrd. The result lands in new_fdt, which tree()
  // and chosen_map() read, so those two need a build that succeeded.
  EFI_STATUS build(const char* cmdline, uint32_t old = 0, uint32_t old_size = 0,
                   uint64_t initrd_addr = 0, uint64_t initrd_size = 0) {
    return build_final_tree_and_exit(fw.image_handle(), &new_fdt, initrd_addr, initrd_size, cmdline,
                                     old, old_size);
  }
  const void* tree() const { return physical_pointer(new_fdt); }
  uint32_t place(const bytes& t) { return physical_address(fw.firmware_copy(t)); }

  // The final memory map as "/chosen" names it.
  std::vector<EFI_MEMORY_DESCRIPTOR> chosen_map() const {
    auto start = tree_property(tree(), "/chosen", "kalvo,uefi-mmap-start");
    auto size = tree_property(tree(), "/chosen", "kalvo,uefi-mmap-size");
    auto desc = tree_property(tree(), "/chosen", "kalvo,uefi-mmap-desc-size");
    EXPECT_TRUE(start && size && desc);
    // The check above does not stop the test, since gtest's ASSERT macros cannot be used in a
    // function that returns a value. This return keeps missing properties from being dereferenced.
    if (!start || !size || !desc) return {};
    return descriptors_of(reinterpret_cast<void*>(uintptr_t(be64_value(*start))),
                          be64_value(*size), be64_value(*desc));
  }

  size_t live_pool_count() const { return fw.pool_allocations().size(); }
};

// ---------------------------------------------------------------- virtual addresses

TEST(RuntimeVirtualAddresses, RegionsArePackedIntoTheWindow) {
  fake_firmware fw;
  constexpr size_t ds = 48;
  struct in {
    uint64_t start, pages, attribute;
  };
  const in map_in[] = {
      {0x80000000, 16, EFI_MEMORY_WB},  // not runtime: untouched, not copied
      {0x9f000000, 512, EFI_MEMORY_RUNTIME},
      {0x9fe12000, 3, EFI_MEMORY_RUNTIME},
      {0x9fe20000, 1, 0},
      {0x9ff00000, 16, EFI_MEMORY_RUNTIME},
      {0xa0000000, 256, EFI_MEMORY_RUNTIME},
      {0xb0000000, 1, EFI_MEMORY_RUNTIME},  // shows where the base ended
  };
  const uint64_t expected_virtual[] = {0, 0x20000000, 0x20202000, 0,
                                       0x20210000, 0x20220000, 0x20320000};
  std::vector<uint8_t> map(std::size(map_in) * ds, 0xee), vmap(map.size(), 0);
  for (size_t i = 0; i < std::size(map_in); ++i) {
    EFI_MEMORY_DESCRIPTOR d{EfiRuntimeServicesData, map_in[i].start, 0, map_in[i].pages,
                            map_in[i].attribute};
    std::memcpy(map.data() + i * ds, &d, sizeof d);
  }
  uint32_t count = 99;
  auto assign = [&](size_t capacity) {
    return assign_runtime_virtual_addresses(reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map.data()),
                                            uint32_t(map.size()), ds,
                                            reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(vmap.data()),
                                            uint32_t(capacity), &count);
  };
  EXPECT_TRUE(assign(vmap.size()));
  EXPECT_EQ(count, 5u);
  auto final_map = descriptors_of(map.data(), map.size(), ds);
  auto copies = descriptors_of(vmap.data(), count * ds, ds);
  size_t copy = 0;
  for (size_t i = 0; i < std::size(map_in); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(final_map[i].VirtualStart, expected_virtual[i]);
    if (!(map_in[i].attribute & EFI_MEMORY_RUNTIME)) continue;
    ASSERT_LT(copy, copies.size());
    EXPECT_EQ(copies[copy].PhysicalStart, map_in[i].start);
    EXPECT_EQ(copies[copy].VirtualStart, expected_virtual[i]);
    // Whole descriptors are copied, padding included.
    EXPECT_EQ(std::memcmp(vmap.data() + copy * ds + sizeof(EFI_MEMORY_DESCRIPTOR),
                          map.data() + i * ds + sizeof(EFI_MEMORY_DESCRIPTOR),
                          ds - sizeof(EFI_MEMORY_DESCRIPTOR)),
              0);
    ++copy;
  }

  // Every call starts again at the window's base.
  EXPECT_TRUE(assign(5 * ds));
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(descriptors_of(map.data(), map.size(), ds)[1].VirtualStart, 0x20000000u);

  // Copies that would not fit are not made, and the map is left as it is.
  const auto map_before = map;
  const auto vmap_before = vmap;
  EXPECT_FALSE(assign(5 * ds - 1));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(map, map_before);
  EXPECT_EQ(vmap, vmap_before);

  // Identity mapping and novamap: VirtualStart = PhysicalStart; novamap copies nothing.
  for (int mode = 0; mode < 2; ++mode) {
    runtime_identity_mapped = mode == 0;
    opt_novamap = mode == 1;
    EXPECT_TRUE(assign(mode == 0 ? vmap.size() : 0)) << "novamap needs no room";
    EXPECT_EQ(count, mode == 0 ? 5u : 0u);
    for (auto& d : descriptors_of(map.data(), map.size(), ds))
      if (d.Attribute & EFI_MEMORY_RUNTIME) {
        EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
      }
  }
}

// ---------------------------------------------------------------- the tree

TEST_F(FinalTreeTest, WithoutAnOldTreeTheKernelGetsRootCellsAndChosen) {
  ASSERT_EQ(build("console=ttyAMA0 root=/dev/vda"), EFI_SUCCESS);
  EXPECT_TRUE(fw.boot_services_exited());
  ASSERT_EQ(fdt_check_header(tree()), 0);
  EXPECT_LT(fdt_totalsize(tree()), 0x1000u) << "the tree is packed";
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
  EXPECT_EQ(sorted(tree_property_names(tree(), "/")),
            (std::vector<std::string>{"#address-cells", "#size-cells"}));
  EXPECT_EQ(tree_property(tree(), "/", "#address-cells"), be32(2));
  EXPECT_EQ(tree_property(tree(), "/", "#size-cells"), be32(2));
  EXPECT_EQ(tree_subnodes(tree(), "/"), (std::vector<std::string>{"chosen"}));
  EXPECT_EQ(sorted(tree_property_names(tree(), "/chosen")),
            (std::vector<std::string>{"bootargs", "kalvo,uefi-mmap-desc-size",
                                      "kalvo,uefi-mmap-desc-ver", "kalvo,uefi-mmap-size",
                                      "kalvo,uefi-mmap-start", "kalvo,uefi-system-table"}));
  const std::string args = "console=ttyAMA0 root=/dev/vda";
  EXPECT_EQ(tree_property(tree(), "/chosen", "bootargs"), bytes(args.c_str(), args.c_str() + args.size() + 1));
  EXPECT_EQ(tree_property(tree(), "/chosen", "kalvo,uefi-system-table"),
            be64(reinterpret_cast<uintptr_t>(fw.system_table())));
  EXPECT_EQ(fw.console_text(), stub_lines({exiting}));
}

TEST_F(FinalTreeTest, MemoryMapPropertiesDescribeTheFinalMap) {
  ASSERT_EQ(build(""), EFI_SUCCESS);
  auto start = tree_property(tree(), "/chosen", "kalvo,uefi-mmap-start");
  ASSERT_TRUE(start);
  auto final_buffer = fw.pool_allocation_at(reinterpret_cast<void*>(uintptr_t(be64_value(*start))));
  ASSERT_TRUE(final_buffer) << "the final map is a live pool buffer";
  EXPECT_EQ(final_buffer->type, EfiLoaderData);
  const auto firmware_map = fw.memory_map();
  EXPECT_EQ(tree_property(tree(), "/chosen", "kalvo,uefi-mmap-size"),
            be32(uint32_t(firmware_map.size() * fw.descriptor_size)));
  EXPECT_EQ(tree_property(tree(), "/chosen", "kalvo,uefi-mmap-desc-size"), be32(48));
  EXPECT_EQ(tree_property(tree(), "/chosen", "kalvo,uefi-mmap-desc-ver"), be32(1));
  auto map = chosen_map();
  ASSERT_EQ(map.size(), firmware_map.size());
  for (size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(map[i].PhysicalStart, firmware_map[i].PhysicalStart);
    EXPECT_EQ(map[i].Type, firmware_map[i].Type);
  }
  // No "bootargs" for an empty command line.
  EXPECT_FALSE(tree_property(tree(), "/chosen", "bootargs"));
  EXPECT_FALSE(tree_property(tree(), "/chosen", "kalvo,initrd-start"));

  // What stays: the tree's pages, the first map (the virtual address map)
  // and the final map.
  auto pages = fw.page_allocations();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].address, new_fdt);
  EXPECT_EQ(pages[0].pages, tree_pages);
  EXPECT_EQ(live_pool_count(), 2u);
}

TEST_F(FinalTreeTest, RuntimeRegionsGetVirtualAddressesInTheMapAndTheCall) {
  ASSERT_EQ(build(""), EFI_SUCCESS);
  ASSERT_EQ(fw.virtual_map_calls.size(), 1u);
  const auto& call = fw.virtual_map_calls[0];
  EXPECT_EQ(call.desc_size, 48u);
  EXPECT_EQ(call.desc_version, 1u);
  auto vmap = descriptors_of(call.map.data(), call.size, call.desc_size);
  // The default map's runtime code and data, 512 KB each, 1 MB below the top.
  ASSERT_EQ(vmap.size(), 2u);
  const uint64_t runtime = fw.memory_base() + fake_firmware::memory_size - 0x100000;
  EXPECT_EQ(vmap[0].PhysicalStart, runtime);
  EXPECT_EQ(vmap[0].VirtualStart, 0x20000000u);
  EXPECT_EQ(vmap[1].PhysicalStart, runtime + 0x80000);
  EXPECT_EQ(vmap[1].VirtualStart, 0x20080000u);
  for (auto& d : chosen_map())
    if (d.Attribute & EFI_MEMORY_RUNTIME) {
      EXPECT_EQ(d.VirtualStart, d.PhysicalStart == runtime ? 0x20000000u : 0x20080000u);
    }
}

TEST_F(FinalTreeTest, LargeMapWithManyRuntimeRegionsFitsTheFirstBuffer) {
  // 40 runtime regions among 80 descriptors of 56 bytes: both reads need a
  // second pass, and the virtual map fills most of the first map's buffer.
  fw.descriptor_size = 56;
  const uint64_t top = fw.memory_base() + fake_firmware::memory_size;
  for (int i = 0; i < 40; ++i) {
    fw.add_region(EfiRuntimeServicesData, top + i * 0x20000ull, 2, EFI_MEMORY_RUNTIME);
    fw.add_region(EfiReservedMemoryType, top + i * 0x20000ull + 0x10000, 2);
  }
  ASSERT_EQ(build(""), EFI_SUCCESS);
  ASSERT_EQ(fw.virtual_map_calls.size(), 1u);
  auto vmap = descriptors_of(fw.virtual_map_calls[0].map.data(), fw.virtual_map_calls[0].size, 56);
  ASSERT_EQ(vmap.size(), 42u);
  for (size_t i = 1; i < vmap.size(); ++i) EXPECT_GT(vmap[i].VirtualStart, vmap[i - 1].VirtualStart);
}

TEST_F(FinalTreeTest, OldTreeIsCopiedWithoutReservationsAndChosenIsUpdated) {
  bytes board = fixture_dtb("uefi_board");
  ASSERT_EQ(fdt_num_mem_rsv(board.data()), 2);
  uint32_t old = place(board);
  ASSERT_EQ(build("root=/dev/vda", old, uint32_t(board.size()), 0x9c000000, 0x123456), EFI_SUCCESS);
  EXPECT_EQ(fdt_num_mem_rsv(tree()), 0);
  EXPECT_EQ(tree_property(tree(), "/", "model"), bytes({'k', 'a', 'l', 'v', 'o', ' ', 't', 'e', 's',
                                                        't', ' ', 'b', 'o', 'a', 'r', 'd', 0}));
  EXPECT_TRUE(tree_property(tree(), "/memory@80000000", "reg"));
  EXPECT_EQ(tree_property(tree(), "/chosen", "bootargs"),
            bytes({'r', 'o', 'o', 't', '=', '/', 'd', 'e', 'v', '/', 'v', 'd', 'a', 0}));
  EXPECT_EQ(tree_property(tree(), "/chosen", "kalvo,initrd-start"),
            bytes({0, 0, 0, 0, 0x9c, 0, 0, 0}));
  EXPECT_EQ(tree_property(tree(), "/chosen", "kalvo,initrd-end"),
            bytes({0, 0, 0, 0, 0x9c, 0x12, 0x34, 0x56}));
  EXPECT_TRUE(tree_property(tree(), "/chosen", "stdout-path"));
  EXPECT_EQ(fdt_totalsize(board.data()), board.size());
}

TEST_F(FinalTreeTest, PropertiesNotWrittenKeepTheOldValues) {
  bytes board = fixture_dtb("uefi_board");
  ASSERT_EQ(build("", place(board), 0), EFI_SUCCESS);  // size 0: not known
  const std::string old_args = "from the board";
  EXPECT_EQ(tree_property(tree(), "/chosen", "bootargs"),
            bytes(old_args.c_str(), old_args.c_str() + old_args.size() + 1));
  EXPECT_EQ(tree_property(tree(), "/chosen", "kalvo,initrd-start"), be64(0x1000));
  EXPECT_FALSE(tree_property(tree(), "/chosen", "kalvo,initrd-end"));
}

// ---------------------------------------------------------------- failures

struct failure_row {
  const char* name;
  std::function<void(FinalTreeTest&, uint32_t&, uint32_t&)> setup;  // may set old tree and size
  EFI_STATUS status;
  std::vector<const char*> messages;
  size_t pool_left;  // the final map stays after a failed ExitBootServices
};

TEST_F(FinalTreeTest, FailureTable) {
  auto change_map = [](FinalTreeTest& t) {
    t.fw.on_exit_boot_services = [&t] {
      void* p;
      t.fw.boot().AllocatePool(EfiBootServicesData, 8, &p);  // as a timer event would
    };
  };
  const failure_row rows[] = {
      {"first memory map",
       [](FinalTreeTest& t, uint32_t&, uint32_t&) {
         t.fw.fail_next("BS.AllocatePool", EFI_OUT_OF_RESOURCES);
       },
       EFI_OUT_OF_RESOURCES,
       {MESSAGE_ERROR "ERROR: Unable to retrieve UEFI memory map.\n"},
       0},
      {"first memory map with descriptors of 0 bytes",
       [](FinalTreeTest& t, uint32_t&, uint32_t&) { t.fw.descriptor_size = 0; },
       EFI_UNSUPPORTED,
       {MESSAGE_ERROR "ERROR: Unable to retrieve UEFI memory map.\n"},
       0},
      {"new tree allocation",
       [](FinalTreeTest& t, uint32_t&, uint32_t&) {
         t.fw.fail_next("BS.AllocatePages", EFI_OUT_OF_RESOURCES);
       },
       EFI_LOAD_ERROR,
       {exiting, MESSAGE_ERROR "ERROR: Unable to allocate memory for new device tree.\n"},
       0},
      {"old header invalid",
       [](FinalTreeTest& t, uint32_t& old, uint32_t& size) {
         old = t.place(bytes(64, 0x55));
         size = 64;
       },
       EFI_LOAD_ERROR,
       {exiting, MESSAGE_ERROR "ERROR: Device Tree header not valid!\n", construct_failed},
       0},
      {"old tree truncated",
       [](FinalTreeTest& t, uint32_t& old, uint32_t& size) {
         bytes board = fixture_dtb("uefi_board");
         old = t.place(board);
         size = uint32_t(board.size() - 1);
       },
       EFI_LOAD_ERROR,
       {exiting, MESSAGE_ERROR "ERROR: Truncated device tree! foo!\n", construct_failed},
       0},
      {"old tree larger than 2 MB",
       [](FinalTreeTest& t, uint32_t& old, uint32_t& size) {
         bytes big = tree_with_filler(0x200000, 0x201000);
         old = t.place(big);
         size = uint32_t(big.size());
       },
       EFI_LOAD_ERROR,
       {exiting, construct_failed},
       0},
      {"no room for the properties",
       [](FinalTreeTest& t, uint32_t& old, uint32_t& size) {
         bytes full = tree_with_filler(0x200000 - 0x100, 0x200000);
         old = t.place(full);
         size = uint32_t(full.size());
       },
       EFI_LOAD_ERROR,
       {exiting, construct_failed},
       0},
      {"exit from boot services",
       [](FinalTreeTest& t, uint32_t&, uint32_t&) {
         t.fw.fail_next("BS.ExitBootServices", EFI_DEVICE_ERROR);
       },
       EFI_LOAD_ERROR,
       {exiting, MESSAGE_ERROR "ERROR: Exit boot services failed.\n"},
       1},
      {"stale map key twice",
       [change_map](FinalTreeTest& t, uint32_t&, uint32_t&) { change_map(t); },
       EFI_LOAD_ERROR,
       {exiting, MESSAGE_ERROR "ERROR: Exit boot services failed.\n"},
       1 + 2},  // and the two allocations the firmware made itself
      {"map read again after a stale key with descriptors of 0 bytes",
       [change_map](FinalTreeTest& t, uint32_t&, uint32_t&) {
         change_map(t);
         t.fw.on_exit_boot_services = [&t, stale = t.fw.on_exit_boot_services] {
           stale();
           t.fw.descriptor_size = 0;
         };
       },
       EFI_LOAD_ERROR,
       {exiting, MESSAGE_ERROR "ERROR: Exit boot services failed.\n"},
       1 + 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    restart();
    uint32_t old = 0, size = 0;
    row.setup(*this, old, size);
    new_fdt = 0;
    EXPECT_EQ(build("console=ttyAMA0", old, size), row.status);
    std::string expected;
    for (const char* m : row.messages) expected += stub_line(m);
    EXPECT_EQ(fw.console_text(), expected);
    EXPECT_TRUE(fw.page_allocations().empty()) << "the new tree is released";
    EXPECT_EQ(live_pool_count(), row.pool_left);
    EXPECT_FALSE(fw.boot_services_exited());
    EXPECT_TRUE(fw.virtual_map_calls.empty());
  }
}

// An old tree ("dtb=" files or the firmware's) whose structure block libfdt
// would walk forever or past its end takes the path of an invalid header.
TEST_F(FinalTreeTest, DamagedStructureBlockIsAnInvalidTree) {
  for (std::size_t i = 0; i < tree_damage_count; ++i) {
    SCOPED_TRACE(tree_damages[i].name);
    restart();
    const bytes damaged = damaged_tree("uefi_board", tree_damages[i]);
    EXPECT_EQ(build("console=ttyAMA0", place(damaged), uint32_t(damaged.size())), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console_text(), stub_line(exiting) +
                                     stub_line(MESSAGE_ERROR "ERROR: Device Tree header not valid!\n") +
                                     stub_line(construct_failed));
    EXPECT_TRUE(fw.page_allocations().empty()) << "the new tree is released";
    EXPECT_EQ(live_pool_count(), 0u);
    EXPECT_FALSE(fw.boot_services_exited());
  }
}

// Runs the change once when the new tree's pages are asked for: between the
// first memory-map read and the final one.
std::function<void()> before_tree_pages;
decltype(EFI_BOOT_SERVICES::AllocatePages) fake_allocate_pages = nullptr;

EFI_STATUS EFIAPI changing_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                          UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  if (before_tree_pages) std::exchange(before_tree_pages, nullptr)();
  return fake_allocate_pages(type, memory_type, pages, memory);
}

TEST_F(FinalTreeTest, VirtualMapRefusedOrTooLargeLeavesRuntimeRegionsUnmapped) {
  struct row {
    const char* name;
    std::function<void(FinalTreeTest&)> setup;
    size_t virtual_map_calls;
    unsigned runtime;  // runtime descriptors of the final map
  };
  const row rows[] = {
      {"refused by the firmware",
       [](FinalTreeTest& t) { t.fw.set_virtual_address_map_status = EFI_UNSUPPORTED; }, 1, 2},
      // The first map's buffer holds 1280 bytes; 42 runtime descriptors of
      // 48 bytes would overrun it.
      {"more runtime descriptors than the first map's buffer holds",
       [](FinalTreeTest& t) {
         fake_allocate_pages = t.fw.boot().AllocatePages;
         t.fw.boot().AllocatePages = changing_allocate_pages;
         before_tree_pages = [&t] {
           const uint64_t top = t.fw.memory_base() + fake_firmware::memory_size;
           for (int i = 0; i < 40; ++i)
             t.fw.add_region(EfiRuntimeServicesData, top + i * 0x10000ull, 1, EFI_MEMORY_RUNTIME);
         };
       },
       0, 42},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    restart();
    r.setup(*this);
    ASSERT_EQ(build(""), EFI_SUCCESS);
    EXPECT_TRUE(fw.boot_services_exited());
    EXPECT_EQ(fw.console_text(), stub_lines({exiting}));
    EXPECT_EQ(fw.virtual_map_calls.size(), r.virtual_map_calls);
    unsigned runtime = 0;
    for (auto& d : chosen_map())
      if (d.Attribute & EFI_MEMORY_RUNTIME) {
        EXPECT_EQ(d.VirtualStart, 0u);
        ++runtime;
      }
    EXPECT_EQ(runtime, r.runtime);
  }
}

// ---------------------------------------------------------------- the exit

TEST_F(FinalTreeTest, StaleMapKeyOnceReadsTheMapAgainIntoTheSameBuffer) {
  bool first = true;
  const uint64_t added = fw.memory_base() + fake_firmware::memory_size - 0x100000 - 0x10000;
  fw.on_exit_boot_services = [&] {
    if (!first) return;
    first = false;
    // Runtime memory appears between the map read and the exit.
    fw.add_region(EfiRuntimeServicesData, added, 16, EFI_MEMORY_RUNTIME);
  };
  ASSERT_EQ(build(""), EFI_SUCCESS);
  std::vector<std::string> tail;
  auto names = fw.call_names();
  auto first_exit = std::find(names.begin(), names.end(), "BS.ExitBootServices");
  ASSERT_NE(first_exit, names.end());
  EXPECT_EQ(std::vector<std::string>(first_exit, names.end()),
            (std::vector<std::string>{"BS.ExitBootServices", "BS.GetMemoryMap",
                                      "BS.ExitBootServices", "RS.SetVirtualAddressMap"}));

  auto map = chosen_map();
  EXPECT_EQ(map.size(), fw.memory_map().size()) << "placeholders filled from the second map";
  ASSERT_EQ(fw.virtual_map_calls.size(), 1u);
  auto vmap = descriptors_of(fw.virtual_map_calls[0].map.data(), fw.virtual_map_calls[0].size, 48);
  ASSERT_EQ(vmap.size(), 3u) << "the virtual map describes the second map only";
  EXPECT_EQ(vmap[0].PhysicalStart, added);
  EXPECT_EQ(vmap[0].VirtualStart, 0x20000000u);
}

TEST_F(FinalTreeTest, NovamapMakesNoVirtualMapCall) {
  opt_novamap = 1;
  ASSERT_EQ(build(""), EFI_SUCCESS);
  EXPECT_TRUE(fw.virtual_map_calls.empty());
  for (auto& d : chosen_map())
    if (d.Attribute & EFI_MEMORY_RUNTIME) {
      EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
    }
}

TEST_F(FinalTreeTest, IdentityMappingHandsEveryRuntimeRegionAtItsPhysicalAddress) {
  runtime_identity_mapped = 1;
  ASSERT_EQ(build(""), EFI_SUCCESS);
  ASSERT_EQ(fw.virtual_map_calls.size(), 1u);
  auto vmap = descriptors_of(fw.virtual_map_calls[0].map.data(), fw.virtual_map_calls[0].size, 48);
  ASSERT_EQ(vmap.size(), 2u);
  for (auto& d : vmap) EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
}

TEST_F(FinalTreeTest, MapWithoutRuntimeRegionsGivesAnEmptyVirtualMap) {
  fw.clear_memory_map();
  fw.add_region(EfiBootServicesData, fw.memory_base(), (24u << 20) / 4096);
  fw.add_region(EfiConventionalMemory, fw.memory_base() + (24u << 20), (64u << 20) / 4096);
  ASSERT_EQ(build(""), EFI_SUCCESS);
  ASSERT_EQ(fw.virtual_map_calls.size(), 1u);
  EXPECT_EQ(fw.virtual_map_calls[0].size, 0u);
}

// exit_boot_services_with_retry with a callback of the test's own.
struct RetryTest : FinalTreeTest {
  // Static, because the callback is a static member that ignores its context pointer. run() resets
  // both values, so nothing carries over between runs.
  static inline int callback_calls;
  // Number of the callback call that fails, counted from 1; 0 matches no call.
  static inline int fail_callback_at;

  static EFI_STATUS callback(memory_map_request*, void*) {
    ++callback_calls;
    return callback_calls == fail_callback_at ? EFI_ABORTED : EFI_SUCCESS;
  }

  EFI_MEMORY_DESCRIPTOR* map = nullptr;
  uint32_t map_size = 0, desc_size = 0, desc_ver = 0, map_key = 0, buffer_size = 0;
  // Holds the addresses of the fields above, so they show what the last map read stored.
  memory_map_request request{&map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};

  EFI_STATUS run(int fail_at) {
    callback_calls = 0;
    fail_callback_at = fail_at;
    return exit_boot_services_with_retry(fw.image_handle(), &request, nullptr, callback);
  }
};

TEST_F(RetryTest, FirstCallbackFailureFreesTheMap) {
  EXPECT_EQ(run(1), EFI_ABORTED);
  EXPECT_EQ(fw.call_names(), (std::vector<std::string>{"BS.AllocatePool", "BS.GetMemoryMap",
                                                       "BS.FreePool"}));
  EXPECT_TRUE(fw.pool_allocations().empty());
}

TEST_F(RetryTest, AfterAStaleKeyOnlyTheMapAndTheExitAreCalled) {
  fw.fail_next("BS.ExitBootServices", EFI_INVALID_PARAMETER);
  EXPECT_EQ(run(0), EFI_SUCCESS);
  EXPECT_EQ(callback_calls, 2);
  EXPECT_EQ(fw.call_names(),
            (std::vector<std::string>{"BS.AllocatePool", "BS.GetMemoryMap", "BS.ExitBootServices",
                                      "BS.GetMemoryMap", "BS.ExitBootServices"}));
  EXPECT_EQ(map_size, fw.memory_map().size() * 48);
  EXPECT_EQ(map_key, fw.map_key());
}

TEST_F(RetryTest, FailuresAfterAStaleKeyAreReturned) {
  struct row {
    const char* name;
    const char* failing;
    int fail_callback_at;
    EFI_STATUS status;
  };
  const row rows[] = {
      {"second map read", "BS.GetMemoryMap", 0, EFI_DEVICE_ERROR},
      {"second callback", nullptr, 2, EFI_ABORTED},
      {"second exit", "BS.ExitBootServices", 0, EFI_DEVICE_ERROR},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    restart();
    fw.fail_service("BS.ExitBootServices", 1, EFI_INVALID_PARAMETER);
    if (r.failing) fw.fail_service(r.failing, 2, r.status);
    EXPECT_EQ(run(r.fail_callback_at), r.status);
    EXPECT_EQ(fw.pool_allocations().size(), 1u) << "the final map is not freed";
  }
}

TEST_F(RetryTest, OtherExitStatusesAreReturnedUnchanged) {
  fw.fail_next("BS.ExitBootServices", EFI_UNSUPPORTED);
  EXPECT_EQ(run(0), EFI_UNSUPPORTED);
  EXPECT_EQ(callback_calls, 1);
}

}  // namespace
