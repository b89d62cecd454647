// SPDX-License-Identifier: BSD-2-Clause
// TPM event log table: the firmware's EFI_TCG2_PROTOCOL event log copied
// into a record for the kernel, with the size of the events that the
// firmware's final-events table already holds (crypto-agile logs only).
#include "uefi/tpm_event_log.h"

#include <string.h>

#include "runtime/byte_order.h"
#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/system_table.h"

namespace {

// Record layout: log_size, final_events_size, log_format, then the log; three
// zero bytes follow the log.
constexpr uint32_t log_size_offset = 0;
constexpr uint32_t final_events_size_offset = 4;
constexpr uint32_t log_format_offset = 8;
constexpr uint32_t log_offset = 9;
constexpr uint32_t record_fixed_bytes = 12;

constexpr uint64_t address_space_end = uint64_t(1) << 32;

// TCG_PCR_EVENT (TCG 1.2, and the SpecID event of a crypto-agile log).
constexpr uint32_t pcr_index_offset = 0;
constexpr uint32_t event_type_offset = 4;
constexpr uint32_t sha1_digest_offset = 8;
constexpr uint32_t sha1_digest_bytes = 20;
constexpr uint32_t tcg12_event_size_offset = 28;
constexpr uint32_t tcg12_event_data_offset = 32;

// TCG_EfiSpecIDEventStruct inside the SpecID event.
constexpr uint32_t spec_id_signature_offset = 32;
constexpr uint32_t spec_id_algorithm_count_offset = 56;
constexpr uint32_t spec_id_algorithms_offset = 60;
constexpr uint32_t spec_id_pair_bytes = 4;  // algorithmId, digestSize
constexpr UINT8 spec_id_signature[16] = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ',
                                         'E', 'v', 'e', 'n', 't', '0', '3', 0};

// TCG_PCR_EVENT2.
constexpr uint32_t digest_count_offset = 8;
constexpr uint32_t digests_offset = 12;
constexpr uint32_t algorithm_id_bytes = 2;

constexpr uint32_t final_events_count_offset = 8;

// Number of digests per event when first is a valid spec ID event, else 0.
// Its pairs must lie inside its own event data: the lookup reads them all.
uint32_t spec_id_algorithm_count(const UINT8* first) {
  if (read_le32(first + pcr_index_offset) != 0) return 0;
  if (read_le32(first + event_type_offset) != EV_NO_ACTION) return 0;
  for (uint32_t i = 0; i < sha1_digest_bytes; ++i)
    if (first[sha1_digest_offset + i] != 0) return 0;
  if (memcmp(first + spec_id_signature_offset, spec_id_signature, sizeof(spec_id_signature)) != 0)
    return 0;
  const uint32_t algorithms = read_le32(first + spec_id_algorithm_count_offset);
  const uint64_t pairs_end = spec_id_algorithms_offset + uint64_t(algorithms) * spec_id_pair_bytes;
  const uint64_t event_end = tcg12_event_data_offset + uint64_t(read_le32(first + tcg12_event_size_offset));
  return pairs_end <= event_end ? algorithms : 0;
}

// The pair {algorithmId, digestSize} of the first algorithm with that ID,
// or null when the SpecID event announces none.
const UINT8* spec_id_pair(const UINT8* first, uint32_t algorithms, uint16_t algorithm_id) {
  const UINT8* pair = first + spec_id_algorithms_offset;
  for (uint32_t i = 0; i < algorithms; ++i, pair += spec_id_pair_bytes)
    if (read_le16(pair) == algorithm_id) return pair;
  return nullptr;
}

struct event_log {
  EFI_TCG2_EVENT_LOG_FORMAT format;
  const UINT8* first;       // the first event
  uint32_t first_address;
  uint64_t last_entry;      // address of the last event, 0 for none
};

// The log in the crypto-agile format when the firmware keeps one, else in
// the TCG 1.2 format. False when it gives neither.
bool locate_event_log(EFI_TCG2_PROTOCOL* tcg2, event_log* log) {
  const EFI_TCG2_EVENT_LOG_FORMAT formats[] = {EFI_TCG2_EVENT_LOG_FORMAT_TCG_2,
                                               EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2};
  for (EFI_TCG2_EVENT_LOG_FORMAT format : formats) {
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    BOOLEAN truncated = 0;
    if (tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated) != EFI_SUCCESS) continue;
    if (location == 0) continue;
    log->format = format;
    log->first_address = static_cast<uint32_t>(location);
    log->first = static_cast<const UINT8*>(physical_pointer(log->first_address));
    log->last_entry = last_entry;
    return true;
  }
  return false;
}

// Bytes from the first event to the end of the last one; a last event that
// cannot be sized is left out. False when the firmware's answer makes no log
// that can be copied: a last entry below the first event, or a log that runs
// past 4 GB or is too large to fit in a record.
bool event_log_size(const event_log& log, uint32_t* size) {
  *size = 0;
  if (log.last_entry == 0) return true;
  const uint32_t last_address = static_cast<uint32_t>(log.last_entry);
  if (last_address < log.first_address) return false;
  const auto* last = static_cast<const UINT8*>(physical_pointer(last_address));
  const uint64_t last_size = log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2
                                 ? tcg12_event_data_offset + uint64_t(read_le32(last + tcg12_event_size_offset))
                                 : crypto_agile_event_size(last, log.first);
  const uint64_t total = (last_address - log.first_address) + last_size;
  if (log.first_address + total > address_space_end) return false;
  if (record_fixed_bytes + total > UINT32_MAX) return false;
  *size = static_cast<uint32_t>(total);
  return true;
}

// Bytes of the events in the firmware's final-events table. The walk stops
// at an event that cannot be sized, or that would end past 4 GB: every later
// step would size that one again.
uint32_t final_events_size(const event_log& log) {
  if (log.format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) return 0;
  const auto* table = static_cast<const UINT8*>(configuration_table_by_guid(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  const uint64_t events = read_le64(table + final_events_count_offset);
  if (events == 0) return 0;

  const uint64_t events_start = physical_address(table) + uint64_t(EFI_TCG2_FINAL_EVENTS_TABLE_FIXED_SIZE);
  uint64_t sum = 0;
  for (int32_t count = static_cast<int32_t>(static_cast<uint32_t>(events)); count > 0; --count) {
    const uint64_t size = crypto_agile_event_size(table + EFI_TCG2_FINAL_EVENTS_TABLE_FIXED_SIZE + sum, log.first);
    if (size == 0 || events_start + sum + size > address_space_end) break;
    sum += size;
  }
  return static_cast<uint32_t>(sum);
}

}  // namespace

uint64_t crypto_agile_event_size(const void* event, const void* first) {
  const auto* e = static_cast<const UINT8*>(event);
  const auto* f = static_cast<const UINT8*>(first);
  const uint32_t algorithms = spec_id_algorithm_count(f);
  if (algorithms == 0 || read_le32(e + digest_count_offset) != algorithms) return 0;

  uint32_t offset = digests_offset;
  for (uint32_t i = 0; i < algorithms; ++i) {
    const UINT8* pair = spec_id_pair(f, algorithms, read_le16(e + offset));
    if (pair == nullptr) return 0;
    offset += algorithm_id_bytes + read_le16(pair + algorithm_id_bytes);
  }

  const uint32_t event_data_size = read_le32(e + offset);
  if (read_le32(e + event_type_offset) == 0 && event_data_size == 0) return 0;
  return uint64_t(offset) + sizeof(uint32_t) + event_data_size;
}

void install_tpm_event_log_table() {
  EFI_BOOT_SERVICES* bs = boot_services();
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&tcg2)) != EFI_SUCCESS)
    return;
  event_log log;
  if (!locate_event_log(tcg2, &log)) return;

  uint32_t log_size = 0;
  if (!event_log_size(log, &log_size)) {
    print_message(MESSAGE_WARNING "WARNING: Invalid event log size, event log not installed\n");
    return;
  }
  UINT8* record = nullptr;
  if (bs->AllocatePool(EfiACPIReclaimMemory, record_fixed_bytes + log_size,
                       reinterpret_cast<VOID**>(&record)) != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }

  const uint32_t final_size = final_events_size(log);
  memset(record, 0, record_fixed_bytes + log_size);
  memcpy(record + log_size_offset, &log_size, sizeof(log_size));
  memcpy(record + final_events_size_offset, &final_size, sizeof(final_size));
  record[log_format_offset] = static_cast<UINT8>(log.format);
  memcpy(record + log_offset, log.first, log_size);

  if (bs->InstallConfigurationTable(&tpm_event_log_table_guid, record) != EFI_SUCCESS) bs->FreePool(record);
}
