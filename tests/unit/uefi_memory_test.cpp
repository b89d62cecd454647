// SPDX-License-Identifier: BSD-2-Clause
// Firmware memory routines and kernel placement against the fake firmware.
#include <gtest/gtest.h>

#include "tests/support/fake_firmware.h"
#include "tests/support/fake_kernel_image.h"
#include "tests/support/stub_test_helpers.h"
#include "uefi/console.h"
#include "uefi/kernel_placement.h"
#include "uefi/memory.h"

namespace {

using boot_test::fake_firmware;
using boot_test::set_kernel_image;
using boot_test::stub_lines;

// Checks the memory map reader, the page allocators built for 32-bit addresses and the kernel
// placement that uses them, against a fake firmware. A test lays out memory regions, calls one
// routine and then compares its outputs with the firmware's record of calls, page requests and
// live allocations. The fixture owns that firmware, so state carries over between the rows of a
// table inside one test; such loops therefore reset the map and either clear the records or note
// where the row begins. Outputs are usually preset to odd values, which shows whether a failing
// call wrote to them.
constexpr uint64_t page = 4096;

struct MemoryTest : ::testing::Test {
  fake_firmware fw;

  // Misuse recorded by the fake firmware fails the test even when its own expectations passed.
  void TearDown() override {
    for (auto& e : fw.errors) ADD_FAILURE() << e;
  }

  // A map of n conventional descriptors, 16 pages each, not touching.
  void map_of(unsigned n, UINTN desc_size) {
    // Sixteen pages are 0x10000 bytes and the starts lie 0x20000 apart, so descriptor 1 begins at
    // 0x80020000 with a 0x10000 gap before it. The count n therefore fixes the map size at n *
    // desc_size bytes.
    fw.clear_memory_map();
    fw.descriptor_size = desc_size;
    for (unsigned i = 0; i < n; ++i)
      fw.add_region(EfiConventionalMemory, 0x80000000ull + i * 0x20000ull, 16);
  }

  struct placement {
    EFI_STATUS status;
    // The outputs start at 1 because a successful placement stores 0 in image_size, which a zero
    // default would hide.
    uint32_t image_addr = 1, image_size = 1, reserve_addr = 1, reserve_size = 1;
  };
  // The kernel placement in a map of one conventional region of pages at
  // start; page requests and console output are those of this call alone.
  placement place_kernel(uint32_t start, uint64_t pages) {
    fw.clear_memory_map();
    fw.add_region(EfiConventionalMemory, start, pages);
    // Clearing the requests makes page_requests[0] the placement's own allocation, which the
    // callers rely on.
    fw.page_requests.clear();
    fw.console_calls.clear();
    placement p;
    p.status = choose_kernel_placement(&p.image_addr, &p.image_size, &p.reserve_addr, &p.reserve_size);
    return p;
  }
  // A placement at kernel_base whose reservation of reserve_size bytes is
  // all that stays allocated.
  void expect_placed(const placement& p, uint32_t kernel_base, uint32_t reserve_size) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its remaining checks.
    ASSERT_EQ(p.status, EFI_SUCCESS);
    // Both addresses hang off kernel_base: the reservation starts 0x3000 above it and the image
    // 0x8000 above it, so the image begins 0x5000 into the reservation.
    const uint32_t reserve = kernel_base + 0x3000;
    EXPECT_EQ(p.image_addr, kernel_base + 0x8000);
    EXPECT_EQ(p.image_size, 0u);
    EXPECT_EQ(p.reserve_addr, reserve);
    EXPECT_EQ(p.reserve_size, reserve_size);
    auto live = fw.page_allocations();
    // One live allocation means that the surplus before and after the reservation has already been
    // returned.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].address, reserve);
    EXPECT_EQ(live[0].pages * page, reserve_size);
  }
  // The frees are kept in call order, so comparing against this list also checks that the head is
  // released before the tail.
  std::vector<std::pair<uint64_t, uint64_t>> page_frees() const {
    std::vector<std::pair<uint64_t, uint64_t>> frees;
    for (auto& r : fw.page_requests)
      if (r.service == "FreePages") frees.push_back({r.address, r.pages});
    return frees;
  }

  struct read_result {
    EFI_STATUS status;
    EFI_MEMORY_DESCRIPTOR* map = nullptr;
    uint32_t map_size = 0, desc_size = 0, desc_ver = 0, map_key = 0, buffer_size = 0;
  };
  read_result read_map(bool want_optional = true) {
    read_result r{};
    // The request holds pointers into r, so the results appear in r's own fields during the call.
    // Without the optional pointers desc_ver and map_key keep their initial 0.
    memory_map_request request = {&r.map,
                                  &r.map_size,
                                  &r.desc_size,
                                  want_optional ? &r.desc_ver : nullptr,
                                  want_optional ? &r.map_key : nullptr,
                                  &r.buffer_size};
    r.status = read_memory_map_with_headroom(&request);
    return r;
  }
};

std::vector<std::string> bs_calls(const fake_firmware& fw) { return fw.call_names(); }

// ---------------------------------------------------------------- reading the map

TEST_F(MemoryTest, SmallMapIsReadInOnePassWithRoomForEightMore) {
  // This is the largest map that fits in one pass: 24 * 40 = 960 bytes, plus 8 * 40 = 320 spare,
  // is exactly the 1280 bytes of the first buffer.
  map_of(24, 40);
  auto r = read_map();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(bs_calls(fw), (std::vector<std::string>{"BS.AllocatePool", "BS.GetMemoryMap"}));
  EXPECT_EQ(r.buffer_size, 1280u);
  EXPECT_EQ(r.map_size, 24u * 40);
  EXPECT_EQ(r.desc_size, 40u);
  EXPECT_EQ(r.desc_ver, 1u);
  EXPECT_EQ(r.map_key, fw.map_key());
  auto pool = fw.pool_allocation_at(r.map);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->size, 1280u);
  EXPECT_EQ(pool->type, EfiLoaderData);
  // Plain indexing works here because 40 is also the size of EFI_MEMORY_DESCRIPTOR; with larger
  // descriptors a walk has to step by desc_size.
  EXPECT_EQ(r.map[23].PhysicalStart, 0x80000000ull + 23 * 0x20000ull);
  fw.boot().FreePool(r.map);
}

TEST_F(MemoryTest, MapWithoutEightSpareDescriptorsIsReadAgain) {
  // The map of 1000 bytes fits in 1280, so the first read succeeds, but the 280 bytes left hold
  // only seven more descriptors. The reader then asks again with 1000 + 320 = 1320 bytes.
  map_of(25, 40);
  auto r = read_map();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(bs_calls(fw),
            (std::vector<std::string>{"BS.AllocatePool", "BS.GetMemoryMap", "BS.FreePool",
                                      "BS.AllocatePool", "BS.GetMemoryMap"}));
  EXPECT_EQ(fw.pool_requests.back().size, 25u * 40 + 8 * 40);
  EXPECT_EQ(r.buffer_size, 1320u);
  EXPECT_EQ(r.map_size, 1000u);
  // Only the second buffer is still allocated; the first was freed before its replacement was
  // requested.
  EXPECT_EQ(fw.pool_allocations().size(), 1u);
  fw.boot().FreePool(r.map);
}

TEST_F(MemoryTest, BufferTooSmallGrowsToNeededSizePlusEightDescriptors) {
  map_of(40, 48);  // 1920 bytes needed, more than the first 1280
  auto r = read_map();
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // Call 0 is the pool allocation, so call 1 is the first attempt to read the map.
  EXPECT_EQ(fw.calls()[1].status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw.pool_requests.size(), 2u);
  // The headroom follows the descriptor size the firmware reports: 8 * 48 = 384 bytes, making 2304
  // in total.
  EXPECT_EQ(fw.pool_requests[1].size, 1920u + 8 * 48);
  EXPECT_EQ(r.buffer_size, 1920u + 8 * 48);
  EXPECT_EQ(r.desc_size, 48u);
  EXPECT_EQ(r.map_size, 1920u);
  fw.boot().FreePool(r.map);
}

TEST_F(MemoryTest, OptionalOutputsMayBeLeftOut) {
  map_of(3, 48);
  auto r = read_map(false);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.desc_ver, 0u);
  EXPECT_EQ(r.map_key, 0u);
  EXPECT_EQ(r.map_size, 3u * 48);
  fw.boot().FreePool(r.map);
}

TEST_F(MemoryTest, OtherMapFailuresReleaseTheBufferAndReturnAtOnce) {
  struct row {
    const char* name;
    // Either the firmware call itself fails with this status, or it succeeds and the descriptor
    // size alone makes the reader refuse the map.
    EFI_STATUS injected;  // EFI_SUCCESS: the firmware answers
    UINTN desc_size;
    EFI_STATUS status;
  };
  const row rows[] = {
      {"invalid parameter", EFI_INVALID_PARAMETER, 48, EFI_INVALID_PARAMETER},
      {"device error", EFI_DEVICE_ERROR, 48, EFI_DEVICE_ERROR},
      // Smaller than the descriptor the stub reads: a walk over the map
      // would read past each one, or never advance.
      {"descriptors of 0 bytes", EFI_SUCCESS, 0, EFI_UNSUPPORTED},
      {"descriptors shorter than EFI_MEMORY_DESCRIPTOR", EFI_SUCCESS, 32, EFI_UNSUPPORTED},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    map_of(3, c.desc_size);
    if (c.injected != EFI_SUCCESS) fw.fail_next("BS.GetMemoryMap", c.injected);
    // The firmware is shared by the rows, so its call list keeps growing; this index marks where
    // the current row starts.
    size_t before = fw.calls().size();
    auto r = read_map();
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> names;
    for (size_t i = before; i < fw.calls().size(); ++i) names.push_back(fw.calls()[i].service);
    // A single GetMemoryMap shows that these failures are not retried, unlike a buffer that is too
    // small.
    EXPECT_EQ(names, (std::vector<std::string>{"BS.AllocatePool", "BS.GetMemoryMap", "BS.FreePool"}));
    EXPECT_TRUE(fw.pool_allocations().empty());
  }
}

TEST_F(MemoryTest, FailedPoolAllocationHoldsNothing) {
  fw.fail_service("BS.AllocatePool", 1, EFI_OUT_OF_RESOURCES);
  auto r = read_map();
  EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
  // With no buffer there is nothing to read into or to free, so the calls end here.
  EXPECT_EQ(bs_calls(fw), (std::vector<std::string>{"BS.AllocatePool"}));
  EXPECT_TRUE(fw.pool_allocations().empty());
}

// ---------------------------------------------------------------- pages below a limit

TEST_F(MemoryTest, AllocateBelowLimitTakesWholePagesBelowThePageEndOfMax) {
  struct row {
    uint32_t max;
    // The inclusive limit handed to AllocatePages: max + 1 rounded down to a page, minus one. For
    // 0x80000800 that gives 0x7fffffff, since the page holding max is not wholly below it. For
    // 0xffffffff the result stays 0xffffffff, although max + 1 no longer fits in 32 bits.
    uint64_t limit_passed;
    uint32_t expected;
  };
  // Conventional memory around 2 GB, so the limit decides the address.
  const row rows[] = {
      {0xffffffff, 0xffffffff, 0x8000f000},
      {0x80000fff, 0x80000fff, 0x80000000},
      {0x80000800, 0x7fffffff, 0x7ffff000},
  };
  for (const row& r : rows) {
    fw.clear_memory_map();
    fw.page_requests.clear();
    // The region ends at 0x80010000, so with the highest limit its last page, 0x8000f000, is the
    // one returned.
    fw.add_region(EfiConventionalMemory, 0x7fff0000, 32);
    uint32_t address = 0x1234;
    ASSERT_EQ(allocate_below_limit(1, &address, r.max), EFI_SUCCESS);
    ASSERT_EQ(fw.page_requests.size(), 1u);
    EXPECT_EQ(fw.page_requests[0].type, AllocateMaxAddress);
    EXPECT_EQ(fw.page_requests[0].memory_type, EfiLoaderData);
    EXPECT_EQ(fw.page_requests[0].pages, 1u);
    EXPECT_EQ(fw.page_requests[0].address, r.limit_passed) << std::hex << r.max;
    EXPECT_EQ(address, r.expected) << std::hex << r.max;
  }
}

TEST_F(MemoryTest, AllocateBelowLimitFailureStoresNothingAndPassesTheStatusOn) {
  fw.fail_service("BS.AllocatePages", 1, EFI_NOT_FOUND);
  uint32_t address = 0x1234;
  EXPECT_EQ(allocate_below_limit(0x200000, &address, 0xffffffff), EFI_NOT_FOUND);
  EXPECT_EQ(address, 0x1234u);
  // The request is recorded although it failed: 0x200000 bytes are 512 pages.
  EXPECT_EQ(fw.page_requests[0].pages, 512u);
}

TEST_F(MemoryTest, FreeCoveringPagesRoundsUpAndIgnoresSizeZero) {
  uint32_t address = 0;
  // One byte over two pages takes three, and freeing with the same byte count has to arrive at the
  // same three.
  ASSERT_EQ(allocate_below_limit(0x2001, &address, 0xffffffff), EFI_SUCCESS);
  free_covering_pages(0, address);
  // Still only the allocation has been recorded, so size 0 made no firmware call.
  EXPECT_EQ(fw.page_requests.size(), 1u);
  free_covering_pages(0x2001, address);
  ASSERT_EQ(fw.page_requests.size(), 2u);
  EXPECT_EQ(fw.page_requests[1].service, "FreePages");
  EXPECT_EQ(fw.page_requests[1].address, address);
  EXPECT_EQ(fw.page_requests[1].pages, 3u);
  EXPECT_TRUE(fw.page_allocations().empty());
}

TEST_F(MemoryTest, PageCountOfSizesNear4GbDoesNotWrap) {
  // (size + 4095) / 4096 in 32 bits would make 0 pages of these.
  EXPECT_EQ(pages_covering(0xffffffff), 0x100000u);
  // Adding 0xfff to 0xfffff001 gives 2^32, which would be 0 in 32 bits. One byte less, as in the
  // next check, gives 0xffffffff and still fits.
  EXPECT_EQ(pages_covering(0xfffff001), 0x100000u);
  EXPECT_EQ(pages_covering(0xfffff000), 0xfffffu);
  EXPECT_EQ(pages_covering(1), 1u);
  EXPECT_EQ(pages_covering(0), 0u);
  // The refusal is injected because only the page count in the request matters; no memory of this
  // size has to exist.
  fw.fail_next("BS.AllocatePages", EFI_OUT_OF_RESOURCES);
  uint32_t address = 0;
  EXPECT_EQ(allocate_below_limit(0xfffff001, &address, 0xffffffff), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.page_requests[0].pages, 0x100000u);
}

// ---------------------------------------------------------------- lowest fit

struct lowest_fit_case {
  const char* name;
  std::vector<fake_firmware::region> regions;
  uint32_t size, align, min;
  bool first_allocation_fails;
  EFI_STATUS status;
  uint32_t address;
  // Refused attempts are listed as well, so the order in which regions are visited can be checked,
  // and an empty list means no region qualified.
  std::vector<uint64_t> tried;  // AllocatePages addresses, in order
};

TEST_F(MemoryTest, AllocateLowestFitCases) {
  const uint64_t hot = EFI_MEMORY_HOT_PLUGGABLE;
  // Several rows turn on the aligned start. The region at 0x80001000 ends at 0x80011000; aligned
  // to 0x10000 it starts at 0x80010000, which leaves one page: enough for 0x1000 bytes but not for
  // 0x10000. Near the top, a region from 0xfff00000 is 2 MiB long but has only 1 MiB below 4 GB,
  // so it cannot hold 0x200000 bytes, while one from 0xffe00000 ends exactly at the boundary and
  // can.
  const lowest_fit_case cases[] = {
      {"alignment 0 means a page",
       {{EfiConventionalMemory, 0x80001000, 16, 0}}, 0x2000, 0, 0, 0, EFI_SUCCESS, 0x80001000,
       {0x80001000}},
      {"alignment below a page means a page",
       {{EfiConventionalMemory, 0x80001000, 16, 0}}, 0x2000, 0x800, 0, 0, EFI_SUCCESS, 0x80001000,
       {0x80001000}},
      {"start rounded up to the alignment",
       {{EfiConventionalMemory, 0x80001000, 16, 0}}, 0x1000, 0x10000, 0, 0, EFI_SUCCESS,
       0x80010000, {0x80010000}},
      {"large enough but the aligned start leaves too little room",
       {{EfiConventionalMemory, 0x80001000, 16, 0}, {EfiConventionalMemory, 0x90000000, 16, 0}},
       0x10000, 0x10000, 0, 0, EFI_SUCCESS, 0x90000000, {0x90000000}},
      {"region below min is tried at min rounded up",
       {{EfiConventionalMemory, 0x80000000, 256, 0}}, 0x1000, 0x1000, 0x80012345, 0, EFI_SUCCESS,
       0x80013000, {0x80013000}},
      {"hot-pluggable memory is never used",
       {{EfiConventionalMemory, 0x80000000, 64, hot}, {EfiConventionalMemory, 0x90000000, 64, 0}},
       0x1000, 0x1000, 0, 0, EFI_SUCCESS, 0x90000000, {0x90000000}},
      {"other types and small regions are skipped",
       {{EfiBootServicesData, 0x70000000, 64, 0}, {EfiConventionalMemory, 0x80000000, 1, 0},
        {EfiConventionalMemory, 0x90000000, 2, 0}},
       0x1001, 0x1000, 0, 0, EFI_SUCCESS, 0x90000000, {0x90000000}},
      {"a refused allocation moves to the next region, not higher in the same",
       {{EfiConventionalMemory, 0x80000000, 64, 0}, {EfiConventionalMemory, 0x90000000, 64, 0}},
       0x1000, 0x1000, 0, 1, EFI_SUCCESS, 0x90000000, {0x80000000, 0x90000000}},
      {"nothing fits",
       {{EfiConventionalMemory, 0x80000000, 4, 0}}, 0x8000, 0x1000, 0, 0, EFI_NOT_FOUND, 0, {}},
      {"memory above 4 GB is no candidate",
       {{EfiConventionalMemory, 0xfff00000, 512, 0}, {EfiConventionalMemory, 0x100000000, 4096, 0}},
       0x200000, 0x1000, 0, 0, EFI_NOT_FOUND, 0, {}},
      {"a region ending exactly at 4 GB is usable",
       {{EfiConventionalMemory, 0xffe00000, 512, 0}}, 0x200000, 0x1000, 0, 0, EFI_SUCCESS,
       0xffe00000, {0xffe00000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw.clear_memory_map();
    for (auto& r : c.regions) fw.add_region(r.type, r.start, r.pages, r.attribute);
    fw.page_requests.clear();
    // Only the next AllocatePages fails, so a second region can still succeed within the same
    // call.
    if (c.first_allocation_fails) fw.fail_next("BS.AllocatePages", EFI_NOT_FOUND);

    uint32_t address = 0xdead0000;
    EXPECT_EQ(allocate_lowest_fit(c.size, c.align, &address, c.min), c.status);
    EXPECT_EQ(address, c.status == EFI_SUCCESS ? c.address : 0xdead0000u);
    std::vector<uint64_t> tried;
    for (auto& r : fw.page_requests) {
      // The routine picks the address from the map itself and asks for exactly that one, rather
      // than leaving the choice to the firmware.
      EXPECT_EQ(r.type, AllocateAddress);
      EXPECT_EQ(r.memory_type, EfiLoaderData);
      // Sizes round up to whole pages: 0x1001 bytes need two, which is why a one-page region is
      // passed over.
      EXPECT_EQ(r.pages, (c.size + page - 1) / page);
      tried.push_back(r.address);
    }
    EXPECT_EQ(tried, c.tried);
    EXPECT_TRUE(fw.pool_allocations().empty()) << "memory map not released";
    // Pages obtained in this row are released before the next row rebuilds the map.
    for (auto& a : fw.page_allocations()) fw.boot().FreePages(a.address, a.pages);
  }
}

TEST_F(MemoryTest, AllocateLowestFitReturnsTheMapStatus) {
  fw.fail_service("BS.GetMemoryMap", 1, EFI_DEVICE_ERROR);
  uint32_t address = 7;
  EXPECT_EQ(allocate_lowest_fit(0x1000, 0, &address, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(address, 7u);
  // Without a map there are no candidates, so no page request may be made.
  EXPECT_TRUE(fw.page_requests.empty());
}

// ---------------------------------------------------------------- kernel placement

struct placement_case {
  uint32_t start;
  // The lowest 2 MiB multiple whose reservation, 0x3000 above it, does not begin before start.
  // From 0x80001000 the base can be 0x80000000, below the allocation; from 0x80004000 the
  // reservation at 0x80003000 would begin too early, so the base moves up to 0x80200000.
  uint32_t kernel_base;
  bool informs;
  uint32_t head;  // bytes given back at start
  // Head and tail together make up the 2 MiB of alignment room: 0x3000 + 0x1fd000 = 0x200000, and
  // likewise 0x1ff000 + 0x1000.
  uint32_t tail;  // bytes given back at the reservation's end
};

// A kernel whose image and bss end within 32 MiB of the reservation's
// start: the same calls and values whatever its size.
struct fitting_kernel {
  const char* what;
  uint32_t size, bss;
};
// The two largest kernels end exactly where the reservation does: 0x8000 + 0x1ff0000 + 0xb000 =
// 0x2003000, which is 0x3000 + 32 MiB. One more byte would need a larger reservation.
const fitting_kernel fitting_kernels[] = {
    {"test kernel", boot_test::default_kernel_size, boot_test::default_kernel_bss},
    {"largest that 32 MiB holds", 0x1ff0000, 0xb000},  // ends at kernel_base + 0x2003000
    {"largest without bss", 0x1ffb000, 0},
    {"empty", 0, 0},
};

TEST_F(MemoryTest, KernelPlacementCases) {
  const placement_case cases[] = {
      {0x80000000, 0x80000000, false, 0x3000, 0x1fd000},
      {0x80003000, 0x80000000, false, 0, 0x200000},
      {0x80001000, 0x80000000, false, 0x2000, 0x1fe000},
      {0x80004000, 0x80200000, true, 0x1ff000, 0x1000},
  };
  for (const auto& kernel : fitting_kernels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << kernel.what << " at " << std::hex << c.start);
      set_kernel_image(kernel.size, kernel.bss);
      const placement p = place_kernel(c.start, 0x4000000 / page);
      expect_placed(p, c.kernel_base, 0x2000000);

      // The one allocation, then the head (when there is one) and the tail.
      const uint32_t reserve = c.kernel_base + 0x3000;
      std::vector<std::pair<uint64_t, uint64_t>> expected_frees;
      // A reservation that begins right at the allocation has no head, and no zero-page free is
      // expected for it.
      if (c.head) expected_frees.push_back({c.start, c.head / page});
      expected_frees.push_back({reserve + 0x2000000ull, c.tail / page});
      EXPECT_EQ(page_frees(), expected_frees);
      // 0x2200000 is the 32 MiB reservation plus 2 MiB to move the base in, the same even for an
      // empty kernel.
      EXPECT_EQ(fw.page_requests[0].pages, 0x2200000u / page);

      char info[160];
      std::snprintf(info, sizeof info,
                    MESSAGE_INFO "Free memory starts at 0x%x, setting kernel_base to 0x%x\n",
                    c.start, c.kernel_base);
      // The message is expected only in the row whose base had to move above the start of free
      // memory.
      EXPECT_EQ(fw.console_text(), c.informs ? stub_lines({info}) : "");
      // Only the reservation is left to free, since the head and tail have already gone back.
      fw.boot().FreePages(reserve, 0x2000000 / page);
    }
  }
}

TEST_F(MemoryTest, KernelPlacementDebugMessagePrintsAboveThresholdSeven) {
  fw.clear_memory_map();
  fw.add_region(EfiConventionalMemory, 0x80000000, 0x4000000 / page);
  message_threshold = 10;
  uint32_t image_addr, image_size, reserve_addr, reserve_size;
  ASSERT_EQ(choose_kernel_placement(&image_addr, &image_size, &reserve_addr, &reserve_size),
            EFI_SUCCESS);
  // The printed addresses are the base 0x80000000 plus 0x8000 for the image and plus 0x3000 for
  // the reservation.
  EXPECT_EQ(fw.console_text(),
            stub_lines({MESSAGE_DEBUG "DEBUG: image addr == 0x80008000, reserve_addr == 0x80003000\n"}));
  fw.boot().FreePages(reserve_addr, 0x2000000 / page);
}

TEST_F(MemoryTest, KernelPlacementFailureReportsAndStoresNothing) {
  fw.clear_memory_map();
  // The reservation alone would fit in this region, but the allocation also includes 2 MiB for
  // alignment.
  fw.add_region(EfiConventionalMemory, 0x80000000, 0x2000000 / page);  // 32 MB: too small
  uint32_t image_addr = 1, image_size = 2, reserve_addr = 3, reserve_size = 4;
  EXPECT_EQ(choose_kernel_placement(&image_addr, &image_size, &reserve_addr, &reserve_size),
            EFI_NOT_FOUND);
  // The presets 1, 2, 3 and 4 add up to 10, so a change to one of them shows in the sum.
  EXPECT_EQ(image_addr + image_size + reserve_addr + reserve_size, 10u);
  EXPECT_EQ(fw.console_text(),
            stub_lines({MESSAGE_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n"}));
  EXPECT_TRUE(fw.page_allocations().empty());
}

// A kernel whose image and bss run past 32 MiB of reservation: the
// allocation grows by what the kernel needs beyond it, and the reservation
// covers the kernel up to the end of its bss.
struct large_kernel_case {
  const char* what;
  uint32_t size, bss;
  uint32_t start;        // where free memory starts
  uint32_t kernel_base;
  // The distance from the reservation's start to the image, 0x5000, plus image and bss, rounded up
  // to a page.
  uint32_t reserve_size;
};

TEST_F(MemoryTest, KernelPlacementCoversALargerKernel) {
  const uint32_t k130 = 130000000, k130_bss = boot_test::default_kernel_bss;
  // Computed with the same rule the table follows. The 0x5000 is the image offset 0x8000 less the
  // reservation offset 0x3000.
  const uint32_t k130_reserve = (0x5000 + k130 + k130_bss + 0xfff) & ~0xfffu;
  // The first row needs 0x5000 + 0x1ffb001 = 0x2000001 bytes, which rounds up to 0x2001000. In the
  // second the file is small and the bss is what passes 32 MiB: 0x5000 + 0x100000 + 0x1f00000 =
  // 0x2005000.
  const large_kernel_case cases[] = {
      {"one byte past 32 MiB", 0x1ffb001, 0, 0x80000000, 0x80000000, 0x2001000},
      {"bss past 32 MiB", 0x100000, 0x1f00000, 0x80000000, 0x80000000, 0x2005000},
      {"130 MB", k130, k130_bss, 0x80000000, 0x80000000, k130_reserve},
      {"130 MB, allocation at the reservation", k130, k130_bss, 0x80003000, 0x80000000, k130_reserve},
      {"130 MB, base below the allocation", k130, k130_bss, 0x80001000, 0x80000000, k130_reserve},
      {"130 MB, base above the allocation", k130, k130_bss, 0x80004000, 0x80200000, k130_reserve},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_kernel_image(c.size, c.bss);
    // A region of 256 MiB leaves room for the 130 MB kernel together with its alignment space.
    const placement p = place_kernel(c.start, 0x10000000 / page);
    expect_placed(p, c.kernel_base, c.reserve_size);
    // The sums are done in 64 bits so that an end address near 4 GB could not wrap and satisfy the
    // comparison by accident.
    EXPECT_GE(uint64_t(p.reserve_addr) + p.reserve_size, uint64_t(p.image_addr) + c.size + c.bss)
        << "the kernel's bss lies outside the reservation";

    // One allocation of the reservation and the base's 2 MB of room; what
    // lies outside the reservation is given back.
    const uint32_t reserve = c.kernel_base + 0x3000;
    ASSERT_EQ(fw.page_requests[0].service, "AllocatePages");
    const uint64_t allocated = fw.page_requests[0].pages * page;
    EXPECT_EQ(allocated, c.reserve_size + 0x200000ull);
    std::vector<std::pair<uint64_t, uint64_t>> expected_frees;
    // When the allocation already starts at the reservation, as from 0x80003000, there is no head
    // to free.
    if (reserve > c.start) expected_frees.push_back({c.start, (reserve - c.start) / page});
    // The tail is whatever remains of the allocation after the reservation. In the first row that
    // is 0x2201000 - 0x3000 - 0x2001000 = 0x1fd000 bytes, or 509 pages.
    expected_frees.push_back({reserve + uint64_t(c.reserve_size),
                              (c.start + allocated - reserve - c.reserve_size) / page});
    EXPECT_EQ(page_frees(), expected_frees);
    // Only the start at 0x80004000 pushes the base above the allocation, so only that row prints
    // the notice.
    EXPECT_EQ(fw.console_text() != "", c.start == 0x80004000) << fw.console_text();
    fw.boot().FreePages(reserve, c.reserve_size / page);
  }
}

// The larger allocation cannot be had: the placement's error, its status,
// nothing stored and nothing left allocated, though 34 MiB would fit.
TEST_F(MemoryTest, KernelPlacementRefusedForALargerKernel) {
  struct refusal {
    const char* what;
    uint32_t size, bss;
    bool firmware_refuses;  // AllocatePages fails for the candidate
    EFI_STATUS status;
    std::vector<std::string> calls;
  };
  // The sequence when the map is read but no region qualifies: the buffer is still released, and
  // no pages are requested.
  const std::vector<std::string> map_only = {"BS.AllocatePool", "BS.GetMemoryMap", "BS.FreePool"};
  // The first two kernels fill 64 MiB before the 0x5000 offset and the alignment room are added,
  // so the region is too small. The third needs 0x2205000 bytes and does fit, so its pages are
  // requested. For the last, 0x5000 + 0xffff0000 + 0x7fff rounds up to 0xffffd000, which still
  // fits in 32 bits, but adding 0x200000 does not.
  const refusal cases[] = {
      {"no region holds it", 0x4000000, 0, false, EFI_NOT_FOUND, map_only},
      {"bss makes it too large", 0x1000000, 0x3000000, false, EFI_NOT_FOUND, map_only},
      {"firmware refuses the pages", 0x2000000, 0, true, EFI_NOT_FOUND,
       {"BS.AllocatePool", "BS.GetMemoryMap", "BS.AllocatePages", "BS.FreePool"}},
      // Beyond 32 bits with its alignment room: no firmware call at all.
      {"kernel and bss at the 32-bit limit", 0xffff0000, 0x7fff, false, EFI_OUT_OF_RESOURCES, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw.clear_memory_map();
    fw.add_region(EfiConventionalMemory, 0x80000000, 0x4000000 / page);  // 64 MB
    fw.console_calls.clear();
    // Earlier rows leave their calls in the list, so this row's calls are compared from this
    // position on.
    const size_t calls_before = fw.call_names().size();
    set_kernel_image(c.size, c.bss);
    // The injected status differs from the expected one on purpose: a refused candidate is
    // skipped, and running out of regions is reported as EFI_NOT_FOUND.
    if (c.firmware_refuses) fw.fail_next("BS.AllocatePages", EFI_OUT_OF_RESOURCES);
    uint32_t image_addr = 1, image_size = 2, reserve_addr = 3, reserve_size = 4;
    EXPECT_EQ(choose_kernel_placement(&image_addr, &image_size, &reserve_addr, &reserve_size),
              c.status);
    EXPECT_EQ(image_addr + image_size + reserve_addr + reserve_size, 10u);
    EXPECT_EQ(fw.console_text(),
              stub_lines({MESSAGE_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n"}));
    const auto names = fw.call_names();
    EXPECT_EQ(std::vector<std::string>(names.begin() + calls_before, names.end()), c.calls);
    EXPECT_TRUE(fw.page_allocations().empty());
    EXPECT_TRUE(fw.pool_allocations().empty());
  }
}

}  // namespace
