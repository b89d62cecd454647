// SPDX-License-Identifier: BSD-2-Clause
// EFI_TCG2_PROTOCOL for the fake firmware ("TCG2.GetEventLog" in the call
// record), and builders for TCG event logs: TCG 1.2 events and crypto-agile
// logs that start with a spec ID event.
#pragma once
#include <map>
#include <optional>
#include <vector>

#include "fake_firmware.h"

namespace boot_test {

constexpr uint16_t tpm_alg_sha1 = 0x0004;
constexpr uint16_t tpm_alg_sha256 = 0x000b;

struct digest_algorithm {
  uint16_t id;
  uint16_t size;
};

// TCG_PCR_EVENT with a SHA-1 digest and the given event data.
bytes tcg12_event(uint32_t pcr, uint32_t type, const bytes& data);

// The SpecID event that opens a crypto-agile log and announces algorithms.
bytes spec_id_event(const std::vector<digest_algorithm>& algorithms);

// TCG_PCR_EVENT2 with one digest of digest_size bytes per algorithm ID.
struct event2_digest {
  uint16_t id;
  uint16_t size;
};
bytes crypto_agile_event(uint32_t pcr, uint32_t type, const std::vector<event2_digest>& digests,
                         const bytes& data);

// EFI_TCG2_FINAL_EVENTS_TABLE with number_of_events and the events' bytes.
bytes final_events_table(uint64_t number_of_events, const bytes& events);

bytes joined(const std::vector<bytes>& parts);

class fake_tcg2 {
 public:
  explicit fake_tcg2(fake_firmware& fw);
  ~fake_tcg2();
  fake_tcg2(const fake_tcg2&) = delete;
  fake_tcg2& operator=(const fake_tcg2&) = delete;

  static fake_tcg2& current();

  struct answer {
    EFI_STATUS status;
    uint64_t location;
    uint64_t last_entry;
  };
  // GetEventLog's answer per format; a format without one is unsupported.
  std::map<EFI_TCG2_EVENT_LOG_FORMAT, answer> answers;

  // Places log (events back to back) in firmware memory and answers for the
  // format with it; last is the offset of the last event (none: 0 address).
  const uint8_t* publish(EFI_TCG2_EVENT_LOG_FORMAT format, const bytes& log, std::optional<size_t> last);

  std::vector<EFI_TCG2_EVENT_LOG_FORMAT> requests;

 private:
  friend struct tcg2_services;
  fake_firmware& fw_;
  EFI_TCG2_PROTOCOL protocol_{};
};

}  // namespace boot_test
