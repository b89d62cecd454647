// SPDX-License-Identifier: BSD-2-Clause
#include "fake_tcg2.h"

#include <cstring>
#include <stdexcept>

namespace boot_test {

namespace {

// Builds TCG event logs as raw bytes and serves them through a fake TCG2 protocol. The builders
// append fields one by one, so no struct padding or host byte order gets into a log. A test joins
// events, hands the log to publish, and get_event_log then returns the stored answer for that
// format. The service function finds the one live object through this pointer.
fake_tcg2* instance = nullptr;

void put16(bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Little-endian: 0x00000102 is appended as 02 01 00 00.
void put32(bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void put64(bytes& out, uint64_t v) {
  put32(out, uint32_t(v));
  put32(out, uint32_t(v >> 32));
}

}  // namespace

bytes tcg12_event(uint32_t pcr, uint32_t type, const bytes& data) {
  bytes out;
  put32(out, pcr);
  put32(out, type);
  // The digest is a filler, 0x10 to 0x23, and is not computed from data.
  for (int i = 0; i < 20; ++i) out.push_back(uint8_t(0x10 + i));
  put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bytes spec_id_event(const std::vector<digest_algorithm>& algorithms) {
  bytes data;
  // Fifteen characters and the terminating NUL fill the 16 bytes exactly.
  const char signature[16] = "Spec ID Event03";
  data.insert(data.end(), signature, signature + 16);
  put32(data, 0);          // platformClass
  data.push_back(0);       // specVersionMinor
  data.push_back(2);       // specVersionMajor
  data.push_back(0);       // specErrata
  data.push_back(2);       // uintnSize (32-bit)
  // The count must match the pairs that follow. Two algorithms make the event data 28 + 2 * 4 + 1
  // = 37 bytes long.
  put32(data, uint32_t(algorithms.size()));
  for (auto& a : algorithms) {
    put16(data, a.id);
    put16(data, a.size);
  }
  data.push_back(0);       // vendorInfoSize
  bytes out;
  // This event has the same layout as tcg12_event but a zero digest, so its header takes 4 + 4 +
  // 20 + 4 = 32 bytes.
  put32(out, 0);
  put32(out, EV_NO_ACTION);
  out.insert(out.end(), 20, 0);
  put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bytes crypto_agile_event(uint32_t pcr, uint32_t type, const std::vector<event2_digest>& digests,
                         const bytes& data) {
  bytes out;
  put32(out, pcr);
  put32(out, type);
  put32(out, uint32_t(digests.size()));
  for (auto& d : digests) {
    // No digest length is written. A reader has to take it from the spec ID event, so d.size
    // should equal the size announced there for this ID.
    put16(out, d.id);
    for (unsigned i = 0; i < d.size; ++i) out.push_back(uint8_t(0x30 + i));
  }
  put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bytes final_events_table(uint64_t number_of_events, const bytes& events) {
  bytes out;
  put64(out, 1);
  // The count is written as given and not compared with events, so the two can disagree.
  put64(out, number_of_events);
  out.insert(out.end(), events.begin(), events.end());
  return out;
}

bytes joined(const std::vector<bytes>& parts) {
  bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct tcg2_services {
  static EFI_STATUS EFIAPI get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                         EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last,
                                         BOOLEAN* truncated) {
    auto& t = fake_tcg2::current();
    if (auto st = t.fw_.enter("TCG2.GetEventLog")) return *st;
    if (self != &t.protocol_ || location == nullptr || last == nullptr || truncated == nullptr)
      return t.fw_.leave(EFI_INVALID_PARAMETER);
    t.requests.push_back(format);
    auto it = t.answers.find(format);
    if (it == t.answers.end()) return t.fw_.leave(EFI_INVALID_PARAMETER);
    // On another status the output arguments keep the caller's values.
    if (it->second.status == EFI_SUCCESS) {
      *location = it->second.location;
      *last = it->second.last_entry;
      *truncated = 0;
    }
    return t.fw_.leave(it->second.status);
  }
};

fake_tcg2::fake_tcg2(fake_firmware& fw) : fw_(fw) {
  if (instance != nullptr) throw std::logic_error("one fake TCG2 protocol at a time");
  instance = this;
  protocol_.GetEventLog = tcg2_services::get_event_log;
  fw.install_protocol(fw.new_handle(), EFI_TCG2_PROTOCOL_GUID, &protocol_);
}

fake_tcg2::~fake_tcg2() { instance = nullptr; }

fake_tcg2& fake_tcg2::current() {
  if (instance == nullptr) throw std::logic_error("no fake TCG2 protocol");
  return *instance;
}

const uint8_t* fake_tcg2::publish(EFI_TCG2_EVENT_LOG_FORMAT format, const bytes& log,
                                  std::optional<size_t> last) {
  // At an odd address: the stub must not rely on alignment.
  bytes shifted(1, 0xee);
  shifted.insert(shifted.end(), log.begin(), log.end());
  // Skips the filler byte: if the firmware's copy starts at 0x1000, the log starts at 0x1001.
  auto* copy = static_cast<uint8_t*>(fw_.firmware_copy(shifted)) + 1;
  const uint64_t location = reinterpret_cast<uintptr_t>(copy);
  // With the log at 0x1001, a last of 32 gives 0x1021. A last of 0 gives the log's own start,
  // unlike no value, which gives address 0.
  answers[format] = {EFI_SUCCESS, location, last ? location + *last : 0};
  return copy;
}

}  // namespace boot_test
