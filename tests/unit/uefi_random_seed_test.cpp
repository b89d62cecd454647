// SPDX-License-Identifier: BSD-2-Clause
// Random seed table: fresh bytes from EFI_RNG_PROTOCOL, the carry-over of an
// earlier seed, the wiping of every copy given up, and the warnings.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/call_sweep.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_firmware.h"
#include "tests/support/fake_rng.h"
#include "uefi/random_seed.h"

namespace boot_test {
namespace {

const char allocation_warning[] = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\n";
const char seed_warning[] = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n";
const char retaining_warning[] = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// What each FreePool released, as it was just before the release.
std::vector<bytes> released;
// The fake's own FreePool, set by record_releases; the hook below needs it in place before it is
// called.
decltype(EFI_BOOT_SERVICES::FreePool) fake_free_pool = nullptr;

// The contents are copied before forwarding, because the buffer may not be read once it is
// released. A release that the fake then refuses is therefore listed too, and a pointer unknown to
// the fake is passed on without being recorded.
EFI_STATUS EFIAPI recording_free_pool(VOID* buffer) {
  if (auto a = fake_firmware::current().pool_allocation_at(buffer)) {
    auto* p = static_cast<const uint8_t*>(buffer);
    released.push_back(bytes(p, p + a->size));
  }
  return fake_free_pool(buffer);
}

// Call this once for each fake_firmware. A second call on the same one would save the hook as
// fake_free_pool, and the hook would then call itself without end.
void record_releases(fake_firmware& fw) {
  released.clear();
  fake_free_pool = fw.boot().FreePool;
  fw.boot().FreePool = recording_free_pool;
}

// Copying the four bytes avoids reading a uint32_t through a byte pointer that may not be aligned
// for it.
uint32_t size_field(const uint8_t* record) {
  uint32_t v;
  std::memcpy(&v, record, 4);
  return v;
}

// Setting the low bit makes each byte odd and so never zero, which lets all_zero tell a wiped seed
// from an intact one. The bytes start 0x11, 0x15, 0x17; at i = 81 the sum 260 wraps to 4 and
// becomes 5.
bytes earlier_seed(size_t n) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x11 + i * 3) | 1;
  return b;
}

// An earlier boot stage's record in pool memory, installed under the GUID.
uint8_t* install_earlier_record(fake_firmware& fw, uint32_t size_value, size_t seed_bytes) {
  void* p = nullptr;
  // The size field counts the seed but not itself, so a seed of 32 bytes takes an allocation of
  // 36.
  EXPECT_EQ(fw.boot().AllocatePool(EfiACPIReclaimMemory, 4 + seed_bytes, &p), EFI_SUCCESS);
  auto* record = static_cast<uint8_t*>(p);
  std::memcpy(record, &size_value, 4);
  bytes seed = earlier_seed(seed_bytes);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (seed_bytes != 0) std::memcpy(record + 4, seed.data(), seed_bytes);
  fw.set_configuration_table(random_seed_table_guid, record);
  return record;
}

// The next call of service fails (the earlier record's set-up made calls too).
void fail_next(fake_firmware& fw, const std::string& service, EFI_STATUS status) {
  auto names = fw.call_names();
  // fail_service counts from the start of fw. With an earlier record its set-up has already used
  // AllocatePool once, so the call to fail is number 2; without one it is number 1.
  fw.fail_service(service, static_cast<unsigned>(std::count(names.begin(), names.end(), service)) + 1, status);
}

// An empty range counts as zero.
bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

bool all_zero(const bytes& b) { return all_zero(b.data(), b.size()); }

// ------------------------------------------------------------ success

struct carry_case {
  const char* what;
  std::optional<uint32_t> earlier_size;  // none: no earlier record
  uint32_t carried;
};

// The rows pin both ends of the accepted range. A seed of 512 bytes is carried whole, while one of
// 513 is dropped rather than cut to 512, and an empty one is treated like a seed that cannot be
// carried.
const carry_case carry_cases[] = {
    {"no earlier record", {}, 0},
    {"earlier seed of 32", 32, 32},
    {"earlier seed of 512", 512, 512},
    {"earlier seed of 513", 513, 0},
    {"earlier seed of 0", 0, 0},
};

class RandomSeedCarry : public ::testing::TestWithParam<carry_case> {};

TEST_P(RandomSeedCarry, InstallsFreshBytesAndTheEarlierSeed) {
  const carry_case& c = GetParam();
  fake_firmware fw;
  fake_rng rng(fw);
  uint8_t* earlier = c.earlier_size ? install_earlier_record(fw, *c.earlier_size, *c.earlier_size) : nullptr;
  // Recording starts after the set-up, so released holds just what install_random_seed_table gives
  // up.
  record_releases(fw);

  ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);

  auto* record = static_cast<uint8_t*>(fw.configuration_table(random_seed_table_guid));
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record, earlier);
  auto allocation = fw.pool_allocation_at(record);
  ASSERT_TRUE(allocation);
  // The record is a 4-byte size, 32 fresh bytes, then the carried seed. For an earlier seed of 512
  // the size field is 544 and the allocation 548; with nothing carried they are 32 and 36, and the
  // last comparison below is between empty ranges.
  EXPECT_EQ(allocation->size, 4 + 32 + c.carried);
  EXPECT_EQ(allocation->type, EfiACPIReclaimMemory);
  EXPECT_EQ(size_field(record), 32 + c.carried);
  EXPECT_EQ(bytes(record + 4, record + 36), fake_rng::pattern(32));
  EXPECT_EQ(bytes(record + 36, record + 36 + c.carried), earlier_seed(c.carried));
  ASSERT_EQ(rng.requests.size(), 1u);
  EXPECT_TRUE(rng.requests[0].algorithm && efi_guid_equal(*rng.requests[0].algorithm, EFI_RNG_ALGORITHM_RAW));
  EXPECT_EQ(rng.requests[0].length, 32u);

  if (c.carried != 0) {
    // The checks read the copy taken at release time, since earlier no longer points at live
    // memory once the old record has been carried over.
    ASSERT_EQ(released.size(), 1u) << "the earlier record is released";
    EXPECT_EQ(size_field(released[0].data()), *c.earlier_size) << "its size field stays";
    EXPECT_TRUE(all_zero(released[0].data() + 4, c.carried)) << "its seed is wiped first";
  } else {
    EXPECT_TRUE(released.empty());
    if (earlier) {
      EXPECT_TRUE(fw.pool_allocation_at(earlier)) << "a record not carried over is not released";
      EXPECT_EQ(bytes(earlier + 4, earlier + 4 + *c.earlier_size), earlier_seed(*c.earlier_size))
          << "nor wiped";
    }
  }
  EXPECT_EQ(fw.console_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Earlier, RandomSeedCarry, ::testing::ValuesIn(carry_cases), case_name());

// No fake_rng is created here, so the protocol cannot be located. The single remaining allocation
// is the earlier record, which means that no new one was left behind.
TEST(RandomSeed, NoGeneratorChangesNothing) {
  fake_firmware fw;
  uint8_t* earlier = install_earlier_record(fw, 16, 16);
  EXPECT_EQ(install_random_seed_table(), EFI_NOT_FOUND);
  EXPECT_EQ(fw.configuration_table(random_seed_table_guid), earlier);
  EXPECT_EQ(fw.pool_allocations().size(), 1u);
  EXPECT_EQ(fw.console_text(), "");
}

TEST(RandomSeed, DefaultAlgorithmWhenRawIsUnsupported) {
  fake_firmware fw;
  fake_rng rng(fw);
  // An unsupported raw algorithm leads to a second request with a null algorithm. Other errors do
  // not: the failure rows with EFI_DEVICE_ERROR expect a single request even though the default
  // would succeed.
  rng.raw_status = EFI_UNSUPPORTED;
  ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
  ASSERT_EQ(rng.requests.size(), 2u);
  EXPECT_TRUE(rng.requests[0].algorithm);
  EXPECT_FALSE(rng.requests[1].algorithm) << "second request with the generator's default";
  EXPECT_NE(fw.configuration_table(random_seed_table_guid), nullptr);
  EXPECT_EQ(fw.console_text(), "");
}

// ------------------------------------------------------------ failures

struct seed_failure_case {
  const char* what;
  bool earlier;        // an earlier record of 512 bytes exists
  // Used both as the size field and as the number of seed bytes stored.
  uint32_t earlier_size;
  EFI_STATUS raw_status, default_status;
  std::optional<std::string> failing_service;
  EFI_STATUS result;
  // Zero in the allocation rows shows that the record is allocated before the generator is asked
  // for anything.
  unsigned requests;
  std::string messages;
};

// The retaining warning depends on an earlier record being there, not on its size: the row with
// 513 bytes expects it although such a seed would not be carried over. Each failure prints its own
// warning first, and the two texts are simply joined.
const seed_failure_case seed_failure_cases[] = {
    {"raw generator fails", false, 0, EFI_DEVICE_ERROR, EFI_SUCCESS, {}, EFI_DEVICE_ERROR, 1, seed_warning},
    {"raw generator fails, earlier seed", true, 512, EFI_DEVICE_ERROR, EFI_SUCCESS, {}, EFI_DEVICE_ERROR, 1,
     std::string(seed_warning) + retaining_warning},
    {"both algorithms fail", true, 8, EFI_UNSUPPORTED, EFI_NOT_READY, {}, EFI_NOT_READY, 2,
     std::string(seed_warning) + retaining_warning},
    {"allocation fails", false, 0, EFI_SUCCESS, EFI_SUCCESS, "BS.AllocatePool", EFI_OUT_OF_RESOURCES, 0,
     allocation_warning},
    {"allocation fails, oversized earlier seed", true, 513, EFI_SUCCESS, EFI_SUCCESS, "BS.AllocatePool",
     EFI_OUT_OF_RESOURCES, 0, std::string(allocation_warning) + retaining_warning},
    {"installation fails", true, 512, EFI_SUCCESS, EFI_SUCCESS, "BS.InstallConfigurationTable",
     EFI_OUT_OF_RESOURCES, 1, std::string(seed_warning) + retaining_warning},
};

class RandomSeedFailure : public ::testing::TestWithParam<seed_failure_case> {};

TEST_P(RandomSeedFailure, KeepsTheEarlierSeedAndWipesTheNewOne) {
  const seed_failure_case& c = GetParam();
  fake_firmware fw;
  fake_rng rng(fw);
  rng.raw_status = c.raw_status;
  rng.default_status = c.default_status;
  uint8_t* earlier = c.earlier ? install_earlier_record(fw, c.earlier_size, c.earlier_size) : nullptr;
  record_releases(fw);
  // Arming the failure after the earlier record is installed keeps it from hitting the set-up's
  // own AllocatePool.
  if (c.failing_service) fail_next(fw, *c.failing_service, EFI_OUT_OF_RESOURCES);

  EXPECT_EQ(install_random_seed_table(), c.result);

  EXPECT_EQ(rng.requests.size(), c.requests);
  // Without an earlier record both sides are null, so this also checks that no table was
  // installed.
  EXPECT_EQ(fw.configuration_table(random_seed_table_guid), earlier) << "the table is as it was";
  EXPECT_EQ(fw.pool_allocations().size(), c.earlier ? 1u : 0u) << "the new record is released";
  if (earlier) {
    EXPECT_EQ(bytes(earlier + 4, earlier + 4 + c.earlier_size), earlier_seed(c.earlier_size)) << "untouched";
  }
  // When the allocation itself fails there is no new record to release. In the other rows the one
  // release must be the new record, zeroed including its size field, unlike a carried-over old
  // record, which keeps that field.
  if (!c.failing_service || *c.failing_service != "BS.AllocatePool") {
    ASSERT_EQ(released.size(), 1u);
    EXPECT_TRUE(all_zero(released[0])) << "the whole new record is zeroed before its release";
  }
  EXPECT_EQ(fw.console_text(), c.messages) << "the retaining warning has no line feed";
}

INSTANTIATE_TEST_SUITE_P(Rows, RandomSeedFailure, ::testing::ValuesIn(seed_failure_cases), case_name());

// Every firmware call of a carry-over failed in turn: the table is the new
// record or the old one, no other pool memory stays, and whatever seed
// memory is released is wiped first.
TEST(RandomSeed, EveryFailingCallLeavesOneValidSeed) {
  std::vector<std::pair<std::string, unsigned>> sweep;
  {
    fake_firmware fw;
    fake_rng rng(fw);
    install_earlier_record(fw, 512, 512);
    // Marks the end of the set-up, so the sweep covers only the calls made by
    // install_random_seed_table.
    const size_t before = fw.calls().size();
    ASSERT_EQ(install_random_seed_table(), EFI_SUCCESS);
    sweep = numbered_calls(fw, before);
    // After a success the combined record is still allocated, so the trial run gives it back
    // itself.
    for (auto& p : fw.pool_allocations()) fw.boot().FreePool(reinterpret_cast<void*>(p.address));
  }
  ASSERT_EQ(sweep.size(), 5u) << "LocateProtocol, AllocatePool, GetRNG, InstallConfigurationTable, FreePool";
  for (auto& [service, k] : sweep) {
    SCOPED_TRACE(service + " #" + std::to_string(k));
    fake_firmware fw;
    fake_rng rng(fw);
    uint8_t* earlier = install_earlier_record(fw, 512, 512);
    record_releases(fw);
    fw.fail_service(service, k, EFI_DEVICE_ERROR);
    EFI_STATUS status = install_random_seed_table();

    auto* table = static_cast<uint8_t*>(fw.configuration_table(random_seed_table_guid));
    // The first four bytes are skipped because the old record keeps its size field when its seed
    // is wiped. The new record passes the same check.
    for (const bytes& b : released) EXPECT_TRUE(all_zero(b.data() + 4, b.size() - 4)) << "released unwiped";
    if (service == "BS.FreePool") {
      EXPECT_EQ(status, EFI_SUCCESS) << "a failed release of the old record is not a failure";
      EXPECT_NE(table, earlier);
      // The refused release leaves the old record allocated, so its memory can still be read here.
      EXPECT_TRUE(all_zero(earlier + 4, 512)) << "the old copy is wiped even so";
    } else {
      // For the four calls before the release, the injected status comes back unchanged and the
      // table still points at the earlier record.
      EXPECT_EQ(status, EFI_DEVICE_ERROR);
      EXPECT_EQ(table, earlier);
      EXPECT_EQ(fw.pool_allocations().size(), 1u) << "only the earlier record remains";
      EXPECT_EQ(bytes(earlier + 4, earlier + 516), earlier_seed(512));
    }
  }
}

}  // namespace
}  // namespace boot_test
