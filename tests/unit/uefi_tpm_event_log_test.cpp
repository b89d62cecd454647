// SPDX-License-Identifier: BSD-2-Clause
// TPM event log table: sizing of crypto-agile events against the SpecID
// event, the copy of TCG 1.2 and crypto-agile logs, the final-events sum and
// the failures.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/call_sweep.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_firmware.h"
#include "tests/support/fake_tcg2.h"
#include "uefi/tpm_event_log.h"

namespace boot_test {
namespace {

// The lists share their sizes: two_banks is what the SpecID event announces, two_digests what each
// event carries. A digest takes two bytes of algorithm id before its value, so these two occupy 20
// + 2 = 22 and 32 + 2 = 34 bytes, the terms that recur in the sums below.
const std::vector<digest_algorithm> two_banks = {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 32}};
const std::vector<event2_digest> two_digests = {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 32}};

// The filler is non-zero, so event data cannot pass for the three zero bytes the tests expect
// behind a copied log.
bytes data_of(size_t n) { return bytes(n, 0x5a); }

// ------------------------------------------------------------ event sizes

struct size_case {
  const char* what;
  bytes first;
  bytes event;
  // Zero stands for an event that cannot be sized. The type is 64 bits wide because a header plus
  // a large EventSize passes 2^32.
  uint64_t size;
};

// Takes the bytes by value, so one valid event can serve as the base of many damaged ones without
// being changed itself.
bytes with_byte(bytes b, size_t at, uint8_t v) {
  b.at(at) = v;
  return b;
}

// Stores the low byte first, as the log formats do: 0x100000 becomes 00 00 10 00. Only the field
// changes; the buffer keeps its length, which is how a case claims more than it holds.
bytes with_le32(bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
  return b;
}

// Offsets of the counts that the sizing trusts.
constexpr size_t algorithm_count_at = 56;  // spec ID event: numberOfAlgorithms
// The PCR index and the event type, four bytes each, come first. The count itself ends at 12,
// where the first digest starts, hence the 12 that opens the size sums.
constexpr size_t digest_count_at = 8;      // crypto-agile event: digest count
// PCR index, event type and one 20-byte SHA-1 digest precede it: 4 + 4 + 20 = 28. The event's data
// therefore starts at 32.
constexpr size_t tcg12_size_at = 28;       // TCG 1.2 event: EventSize

// Offset of EventSize in a crypto-agile event with the two digests.
constexpr size_t two_digest_size_at = 12 + 22 + 34;

// Most refusals start from a valid pair and change one property, so a zero result points at that
// property. Offsets into the SpecID event follow the TCG 1.2 header: 8 + 19 is the last digest
// byte, and 32 + 15 the last byte of the 16-byte signature that opens the data.
std::vector<size_case> size_cases() {
  const bytes spec = spec_id_event(two_banks);
  // This event is 12 + 22 + 34 + 4 + 10 = 82 bytes long, the size expected whenever the SpecID
  // event is accepted.
  const bytes event = crypto_agile_event(3, 0xd, two_digests, data_of(10));
  // Type 0 alone is no reason to refuse: with four data bytes the event counts 76, and only type 0
  // together with size 0 gives 0. For the large sizes the full sum is expected: 72 + 0xfffffff0 is
  // 0x100000038, which 32 bits would cut to 0x38.
  return {
      {"two digests", spec, event, 12 + 22 + 34 + 4 + 10},
      {"one digest", spec_id_event({{tpm_alg_sha256, 32}}), crypto_agile_event(0, 1, {{tpm_alg_sha256, 32}}, {}),
       12 + 34 + 4},
      {"signature differs in its last byte", with_byte(spec, 32 + 15, '!'), event, 0},
      {"signature of another version", with_byte(spec, 32 + 14, '2'), event, 0},
      {"first event not in PCR 0", with_byte(spec, 0, 1), event, 0},
      {"first event not EV_NO_ACTION", with_byte(spec, 4, 4), event, 0},
      {"first event with a digest", with_byte(spec, 8 + 19, 1), event, 0},
      {"no algorithms", spec_id_event({}), crypto_agile_event(3, 1, {}, data_of(4)), 0},
      {"fewer digests than algorithms", spec, crypto_agile_event(3, 1, {{tpm_alg_sha1, 20}}, data_of(4)), 0},
      {"algorithm not announced", spec,
       crypto_agile_event(3, 1, {{tpm_alg_sha1, 20}, {0x000c, 48}}, data_of(4)), 0},
      {"event type and size 0", spec, crypto_agile_event(3, 0, two_digests, {}), 0},
      {"event type 0 with data", spec, crypto_agile_event(3, 0, two_digests, data_of(4)), 12 + 22 + 34 + 4 + 4},
      {"no data", spec, crypto_agile_event(3, 1, two_digests, {}), 12 + 22 + 34 + 4},
      {"first pair of a repeated algorithm counts", spec_id_event({{tpm_alg_sha1, 20}, {tpm_alg_sha1, 32}}),
       crypto_agile_event(3, 1, {{tpm_alg_sha1, 20}, {tpm_alg_sha1, 20}}, data_of(2)), 12 + 22 + 22 + 4 + 2},
      // The pairs would run 4 MiB past the 65-byte event.
      {"more algorithms than its SpecID event holds",
       with_le32(spec_id_event({{tpm_alg_sha1, 20}}), algorithm_count_at, 0x100000),
       with_le32(crypto_agile_event(3, 1, {{tpm_alg_sha256, 32}}, data_of(4)), digest_count_at, 0x100000), 0},
      {"one algorithm more than its SpecID event holds",
       with_le32(spec_id_event({{tpm_alg_sha1, 20}}), algorithm_count_at, 2),
       crypto_agile_event(3, 1, {{tpm_alg_sha1, 20}, {tpm_alg_sha1, 20}}, data_of(4)), 0},
      // The sizing reads no event data: its size alone may reach past 4 GB.
      {"EventSize 0xfffffff0", spec,
       with_le32(crypto_agile_event(3, 1, two_digests, {}), two_digest_size_at, 0xfffffff0),
       two_digest_size_at + 4 + 0xfffffff0ull},
      {"EventSize 0xffffffff", spec,
       with_le32(crypto_agile_event(3, 1, two_digests, {}), two_digest_size_at, 0xffffffff),
       two_digest_size_at + 4 + 0xffffffffull},
  };
}

class CryptoAgileEventSize : public ::testing::TestWithParam<size_case> {};

// Log events are packed without padding, so any of them may start at an odd address. Moving both
// events by 0, 1 and 3 bytes checks that no field read depends on alignment.
TEST_P(CryptoAgileEventSize, SizesEventsAtAnyAddress) {
  const size_case& c = GetParam();
  for (size_t shift : {0, 1, 3}) {
    SCOPED_TRACE(shift);
    // The padding is 0xee rather than zero, so a read that begins before the event picks up a
    // value that changes the result.
    bytes first(shift, 0xee), event(shift, 0xee);
    first.insert(first.end(), c.first.begin(), c.first.end());
    event.insert(event.end(), c.event.begin(), c.event.end());
    // The event to size comes first, the log's first event second. The second argument supplies
    // the digest size of each algorithm, without which the digests could not be stepped over.
    EXPECT_EQ(crypto_agile_event_size(event.data() + shift, first.data() + shift), c.size);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, CryptoAgileEventSize, ::testing::ValuesIn(size_cases()), case_name());

// ------------------------------------------------------------ the record

struct record {
  uint32_t log_size;
  uint32_t final_events_size;
  // 1 marks a TCG 1.2 log and 2 a crypto-agile one, the same numbers as the format constants used
  // in the requests.
  uint8_t log_format;
  bytes log;
  // The size asked of the pool, not the size used: nine header bytes, the log and three bytes
  // more, so 12 plus the log size.
  size_t allocation_size;
  bytes tail;  // the bytes after the log
};

// Returns nothing when no table is installed, so callers assert the result before they look into
// it.
std::optional<record> installed_record(const fake_firmware& fw) {
  auto* p = static_cast<const uint8_t*>(fw.configuration_table(tpm_event_log_table_guid));
  if (p == nullptr) return std::nullopt;
  record r;
  // The fields are packed: sizes at 0 and 4, the format at 8, the log from 9. With a 42-byte log,
  // the log fills bytes 9 to 50 and the tail 51 to 53, which makes 54 = 12 + 42 in all.
  std::memcpy(&r.log_size, p, 4);
  std::memcpy(&r.final_events_size, p + 4, 4);
  r.log_format = p[8];
  r.log.assign(p + 9, p + 9 + r.log_size);
  auto a = fw.pool_allocation_at(p);
  // An EXPECT, because GoogleTest's ASSERT macros cannot be used in a function that returns a
  // value. The conditionals that follow keep a missing allocation from being dereferenced.
  EXPECT_TRUE(a);
  r.allocation_size = a ? a->size : 0;
  // The OS reads the record after boot services have ended. ACPI reclaim memory is kept until the
  // OS has finished with the tables in it, while ordinary loader memory may be reused before that.
  EXPECT_EQ(a ? a->type : 0, EfiACPIReclaimMemory);
  r.tail.assign(p + 9 + r.log_size, p + 12 + r.log_size);
  return r;
}

// The count is given apart from the event bytes, so a table can claim more or fewer events than it
// holds.
void publish_final_events(fake_firmware& fw, uint64_t count, const bytes& events) {
  fw.set_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, fw.firmware_copy(final_events_table(count, events)));
}

TEST(TpmEventLog, Tcg12LogWhenThatIsAllTheFirmwareKeeps) {
  fake_firmware fw;
  fake_tcg2 tcg2(fw);
  // The events are 32 + 5 = 37, 32 and 32 + 17 = 49 bytes long. The last entry thus lies at offset
  // 69 and the whole log is 118 bytes; the empty middle event covers an EventSize of 0.
  bytes e1 = tcg12_event(0, 8, data_of(5)), e2 = tcg12_event(4, 1, {}), e3 = tcg12_event(7, 5, data_of(17));
  bytes log = joined({e1, e2, e3});
  tcg2.publish(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log, e1.size() + e2.size());
  // A final-events table is present on purpose: the sum of 0 checked below then shows that the log
  // format decides, not a missing table.
  publish_final_events(fw, 1, crypto_agile_event(0, 1, {}, {}));

  install_tpm_event_log_table();

  EXPECT_EQ(tcg2.requests, (std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2, 1})) << "crypto-agile asked first";
  auto r = installed_record(fw);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log_format, 1);
  EXPECT_EQ(r->log_size, log.size()) << "the last entry counts 32 + its EventSize";
  EXPECT_EQ(r->log, log);
  EXPECT_EQ(r->final_events_size, 0u) << "no final events for a TCG 1.2 log";
  EXPECT_EQ(r->allocation_size, 12 + log.size());
  EXPECT_EQ(r->tail, bytes(3, 0));
  EXPECT_EQ(fw.console_text(), "");
}

struct agile_case {
  const char* what;
  bytes first;          // the log's first event
  bytes last;           // its last event
  bool no_last_entry;   // the firmware reports last entry 0
  uint32_t last_counts; // bytes of the last event in the copy
  uint32_t final_size;  // expected final-events sum (finals: e3 and e4)
};

std::vector<agile_case> agile_cases() {
  const bytes spec = spec_id_event(two_banks);
  // This event is 72 + 33 = 105 bytes long, all of which a complete copy must include after the
  // last entry's offset.
  const bytes last = crypto_agile_event(7, 0x80000001, two_digests, data_of(33));
  // Mirrors the two final events that the test publishes, with one and two data bytes: 73 + 74 =
  // 147. Both places have to change together.
  const uint32_t finals = (12 + 22 + 34 + 4 + 1) + (12 + 22 + 34 + 4 + 2);
  // An invalid SpecID event loses both results, since neither the last entry nor the final events
  // can be sized without it. When only the last entry is at fault it adds 0 bytes, and the final
  // events are still summed. A log without a last entry is empty but keeps its final sum too.
  return {
      {"whole log", spec, last, false, uint32_t(last.size()), finals},
      {"no last entry", spec, last, true, 0, finals},
      {"invalid spec ID event", with_byte(spec, 32 + 15, 1), last, false, 0, 0},
      {"last entry with too few digests", spec, crypto_agile_event(7, 1, {{tpm_alg_sha1, 20}}, data_of(3)), false, 0,
       finals},
      {"last entry with unknown algorithm", spec,
       crypto_agile_event(7, 1, {{tpm_alg_sha1, 20}, {0x0012, 32}}, data_of(3)), false, 0, finals},
      {"last entry of type and size 0", spec, crypto_agile_event(7, 0, two_digests, {}), false, 0, finals},
  };
}

class TpmCryptoAgileLog : public ::testing::TestWithParam<agile_case> {};

TEST_P(TpmCryptoAgileLog, CopiesTheSizedPartOfTheLog) {
  const agile_case& c = GetParam();
  fake_firmware fw;
  fake_tcg2 tcg2(fw);
  bytes middle = crypto_agile_event(0, 1, two_digests, data_of(6));
  bytes log = joined({c.first, middle, c.last});
  const size_t last_at = c.first.size() + middle.size();
  // The offset tells the fake where the last event starts; without a value it reports last entry
  // 0. The firmware gives no log length, so the code under test has to work it out from this
  // address and the size of that event.
  tcg2.publish(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, log, c.no_last_entry ? std::nullopt : std::optional(last_at));
  publish_final_events(fw, 2, joined({crypto_agile_event(1, 1, two_digests, data_of(1)),
                                      crypto_agile_event(1, 1, two_digests, data_of(2))}));

  install_tpm_event_log_table();

  // One request only: once the crypto-agile log is found, the TCG 1.2 format is not asked for.
  EXPECT_EQ(tcg2.requests, std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{2});
  auto r = installed_record(fw);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log_format, 2);
  // An unsizable last event cuts the copy at its start, so the first and middle events remain.
  // With no last entry not even the SpecID event is copied, though the record is still installed.
  const uint32_t expected_size = c.no_last_entry ? 0 : uint32_t(last_at + c.last_counts);
  EXPECT_EQ(r->log_size, expected_size);
  EXPECT_EQ(r->log, bytes(log.begin(), log.begin() + expected_size));
  EXPECT_EQ(r->allocation_size, 12 + expected_size);
  EXPECT_EQ(r->tail, bytes(3, 0));
  EXPECT_EQ(r->final_events_size, c.final_size);
}

INSTANTIATE_TEST_SUITE_P(Logs, TpmCryptoAgileLog, ::testing::ValuesIn(agile_cases()), case_name());

struct final_case {
  const char* what;
  // Only the low 32 bits take part, and a value with bit 31 set counts as no events.
  std::optional<uint64_t> count;  // none: no final-events table
  std::vector<bytes> events;
  uint32_t size;
};

std::vector<final_case> final_cases() {
  // The two sizes are 73 and 81 bytes, so each event adds a distinguishable amount to a sum.
  const bytes a = crypto_agile_event(1, 1, two_digests, data_of(1));
  const bytes b = crypto_agile_event(1, 1, two_digests, data_of(9));
  // The first digest's algorithm is absent from two_banks, so its length is unknown and nothing
  // behind it can be located.
  const bytes unsized = crypto_agile_event(1, 1, {{0x0012, 4}, {tpm_alg_sha1, 20}}, data_of(1));
  // An event that claims the rest of 32 bits after a: in 32 bits the sum
  // would come back to 0 and the walk would start over at a.
  const bytes wraps = with_le32(crypto_agile_event(1, 1, two_digests, {}), two_digest_size_at,
                                uint32_t(0 - a.size() - two_digest_size_at - 4));
  // One that would end past the top of 32-bit memory wherever the table lies.
  const bytes past_top = with_le32(crypto_agile_event(1, 1, two_digests, {}), two_digest_size_at,
                                   0xffffffff - uint32_t(two_digest_size_at + 4));
  // The sum ends at the first event that cannot be added, and what came before it stays: a,
  // unsized, b gives 73, not 73 + 81. In wraps, EventSize is 0xffffff6f, so that 73 + 72 +
  // 0xffffff6f is exactly 2^32. A count of 2^32 + 1 leaves 1 in the low word and adds a alone.
  return {
      {"no table", std::nullopt, {a}, 0},
      {"no events", 0, {a}, 0},
      {"three events", 3, {a, b, a}, uint32_t(2 * a.size() + b.size())},
      {"count below the events", 1, {a, b}, uint32_t(a.size())},
      {"second event cannot be sized", 3, {a, unsized, b}, uint32_t(a.size())},
      {"only the high word set", uint64_t(1) << 32, {a}, 0},
      {"low word counts", (uint64_t(1) << 32) + 1, {a, b}, uint32_t(a.size())},
      {"negative count", 0x80000001u, {a}, 0},
      {"sizes adding up to 2^32", 2, {a, wraps}, uint32_t(a.size())},
      {"sizes adding up to 2^32, more events counted", 4, {a, wraps}, uint32_t(a.size())},
      {"event ending past 4 GB", 3, {a, b, past_top}, uint32_t(a.size() + b.size())},
  };
}

class TpmFinalEvents : public ::testing::TestWithParam<final_case> {};

TEST_P(TpmFinalEvents, SumsTheSizableEvents) {
  const final_case& c = GetParam();
  fake_firmware fw;
  fake_tcg2 tcg2(fw);
  bytes spec = spec_id_event(two_banks);
  // With no last entry the copied log is empty, yet the SpecID event is still needed: it supplies
  // the digest sizes for walking the final events.
  tcg2.publish(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, spec, std::nullopt);
  if (c.count) publish_final_events(fw, *c.count, joined(c.events));
  install_tpm_event_log_table();
  auto r = installed_record(fw);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->final_events_size, c.size);
}

INSTANTIATE_TEST_SUITE_P(Tables, TpmFinalEvents, ::testing::ValuesIn(final_cases()), case_name());

// ------------------------------------------------------------ no log and failures

TEST(TpmEventLog, NothingWithoutALog) {
  struct no_log_case {
    const char* what;
    bool protocol;
    std::map<EFI_TCG2_EVENT_LOG_FORMAT, fake_tcg2::answer> answers;
  };
  // A success status with location 0 means that the firmware keeps no log in that format, so it
  // must be treated like a failed request.
  const no_log_case cases[] = {
      {"no TCG2 protocol", false, {}},
      {"neither format", true, {}},
      {"both at location 0", true, {{2, {EFI_SUCCESS, 0, 0}}, {1, {EFI_SUCCESS, 0, 0}}}},
      {"crypto-agile at 0, TCG 1.2 fails", true, {{2, {EFI_SUCCESS, 0, 0}}, {1, {EFI_DEVICE_ERROR, 0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_firmware fw;
    // Built only for cases with the protocol, and declared after the firmware it refers to, so it
    // is destroyed first.
    std::optional<fake_tcg2> tcg2;
    if (c.protocol) {
      tcg2.emplace(fw);
      tcg2->answers = c.answers;
    }
    install_tpm_event_log_table();
    EXPECT_EQ(fw.configuration_table(tpm_event_log_table_guid), nullptr);
    EXPECT_TRUE(fw.pool_allocations().empty());
    // A machine without a log is no error: nothing may be printed, allocated or installed.
    EXPECT_EQ(fw.console_text(), "");
  }
}

TEST(TpmEventLog, CryptoAgileAtZeroFallsBackToTcg12) {
  fake_firmware fw;
  fake_tcg2 tcg2(fw);
  bytes log = tcg12_event(0, 8, data_of(3));
  // The log is a single event, so its last entry is at offset 0, the location itself. That must
  // not be mistaken for a last entry reported as 0.
  tcg2.publish(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log, 0);
  tcg2.answers[EFI_TCG2_EVENT_LOG_FORMAT_TCG_2] = {EFI_SUCCESS, 0, 0};
  install_tpm_event_log_table();
  auto r = installed_record(fw);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->log_format, 1);
  EXPECT_EQ(r->log, log);
}

// A last entry below the location, or a size that does not fit 32 bits
// with the record's 12 bytes: no table, a warning, nothing left allocated.
TEST(TpmEventLog, SizesBeyond32BitsInstallNothing) {
  struct hostile_case {
    const char* what;
    EFI_TCG2_EVENT_LOG_FORMAT format;
    bytes memory;     // published from its first byte
    size_t location;  // offsets in memory of the log's first event
    size_t last;      //   and of its last entry
  };
  const bytes spec = spec_id_event(two_banks);
  const uint32_t agile_fixed = two_digest_size_at + 4;  // a two-digest event without its data
  // The first event takes 32 + 24 = 56 bytes and the eight zeros bring the second to offset 64.
  // Using that as the location and 0 as the last entry puts the last entry 64 bytes below the
  // start.
  const bytes below = joined({tcg12_event(0, 8, data_of(24)), bytes(8, 0), tcg12_event(0, 8, data_of(5))});
  // EventSize 0xffffffd8 gives a log of 0xfffffff8 bytes, which fits 32 bits until the record's 12
  // are added. With 0xffffffd0 even the record fits, at 0xfffffffc, so there the end address is
  // what passes the limit. The one-digest entry is 38 + 0xfffffff0 bytes, which 32 bits would cut
  // to 22.
  const hostile_case cases[] = {
      {"TCG 1.2 last entry at the location, EventSize 0xffffffd8", EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
       with_le32(tcg12_event(0, 8, {}), tcg12_size_at, 0xffffffd8), 0, 0},
      {"last entry 64 bytes below the location", EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, below, 64, 0},
      {"crypto-agile log of 0xfffffff8 bytes", EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
       joined({spec, with_le32(crypto_agile_event(7, 1, two_digests, {}), two_digest_size_at,
                               0xfffffff8 - uint32_t(spec.size()) - agile_fixed)}),
       0, spec.size()},
      {"log running past the top of 32-bit memory", EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2,
       with_le32(tcg12_event(0, 8, {}), tcg12_size_at, 0xffffffd0), 0, 0},
      // In 32 bits its size would come out as 56 bytes, and the log would be
      // copied cut inside it.
      {"crypto-agile last entry with EventSize 0xfffffff0", EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
       joined({spec, with_le32(crypto_agile_event(7, 1, two_digests, {}), two_digest_size_at, 0xfffffff0)}),
       0, spec.size()},
      {"crypto-agile last entry with one digest and EventSize 0xfffffff0", EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
       joined({spec_id_event({{tpm_alg_sha1, 20}}),
               with_le32(crypto_agile_event(7, 1, {{tpm_alg_sha1, 20}}, {}), 12 + 22, 0xfffffff0)}),
       0, spec_id_event({{tpm_alg_sha1, 20}}).size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_firmware fw;
    fake_tcg2 tcg2(fw);
    tcg2.publish(c.format, c.memory, c.last);
    // Publishing has set the location to the first byte of the memory. Only the location moves
    // here; the last entry keeps its offset from the start of the memory, so it can end up below
    // the location.
    tcg2.answers[c.format].location += c.location;
    install_tpm_event_log_table();
    EXPECT_EQ(fw.configuration_table(tpm_event_log_table_guid), nullptr);
    EXPECT_TRUE(fw.pool_allocations().empty());
    EXPECT_EQ(fw.console_text(), "EFI stub: WARNING: Invalid event log size, event log not installed\n");
    // GoogleTest evaluates the streamed text only when the check fails, which is when the list has
    // a first element.
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
  }
}

// Every firmware call failed in turn: at most the allocation message, and
// no record left behind unless it is installed.
TEST(TpmEventLog, EveryFailingCallLeavesNothingBehind) {
  // The counting run and every failing run share this setup, so call number k means the same call
  // in both.
  auto prepare = [](fake_firmware& fw, fake_tcg2& tcg2) {
    bytes spec = spec_id_event(two_banks);
    bytes e = crypto_agile_event(0, 1, two_digests, data_of(6));
    tcg2.publish(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, joined({spec, e}), spec.size());
    publish_final_events(fw, 1, e);
  };
  std::vector<std::pair<std::string, unsigned>> sweep;
  {
    fake_firmware fw;
    fake_tcg2 tcg2(fw);
    prepare(fw, tcg2);
    install_tpm_event_log_table();
    ASSERT_TRUE(installed_record(fw));
    // Taken before the test's own FreePool, so that this call does not enter the sweep.
    sweep = numbered_calls(fw);
    // An installed record stays allocated for the OS, so the test has to release it itself.
    fw.boot().FreePool(fw.configuration_table(tpm_event_log_table_guid));
  }
  for (auto& [service, k] : sweep) {
    SCOPED_TRACE(service + " #" + std::to_string(k));
    fake_firmware fw;
    fake_tcg2 tcg2(fw);
    prepare(fw, tcg2);
    // Armed after the setup, so the failure hits the k-th call made while the table is installed.
    fw.fail_service(service, k, EFI_OUT_OF_RESOURCES);
    install_tpm_event_log_table();
    if (service == "TCG2.GetEventLog") {
      // The crypto-agile request failed (before the fake saw it): the
      // TCG 1.2 request follows and finds no log.
      EXPECT_EQ(tcg2.requests, std::vector<EFI_TCG2_EVENT_LOG_FORMAT>{1});
    }
    EXPECT_EQ(fw.configuration_table(tpm_event_log_table_guid), nullptr);
    EXPECT_TRUE(fw.pool_allocations().empty()) << "record not released";
    // Only a failed allocation is reported. Every other failure must be silent and must still give
    // back a record that was already allocated.
    EXPECT_EQ(fw.console_text(),
              service == "BS.AllocatePool" ? "EFI stub: ERROR: Unable to allocate memory for event log\n" : "");
  }
}

}  // namespace
}  // namespace boot_test
