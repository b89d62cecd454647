// SPDX-License-Identifier: BSD-2-Clause
#include "tests/kernel/sources_report.h"

#include "tests/kernel/report.h"

namespace ktest {
namespace {

// Gathers facts during the device-tree walk and reports them afterwards, and reports two kinds of
// configuration table on its own. note_tree_property keeps the initrd bounds and the marker count
// in file-level variables, but prints marker lines at once; report_tree_notes reads those
// variables, so it must run after the last property. report_source_table uses none of that state.
constexpr uint8_t random_seed_guid[16] = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                                          0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};
constexpr uint8_t tpm_event_log_guid[16] = {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
                                            0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
constexpr uint8_t spec_id_signature[16] = {'S', 'p', 'e', 'c', ' ', 'I', 'D', ' ',
                                           'E', 'v', 'e', 'n', 't', '0', '3', 0};
// The signature follows 32 bytes of event header, so it takes log bytes 32 to 47 and a log needs
// at least 48 bytes to be compared.
constexpr uint32_t spec_id_signature_end = 32 + 16;
constexpr uint32_t most_markers = 16;

uint64_t initrd_start = 0, initrd_end = 0;
uint32_t markers = 0;

bool same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  // Equal only if both strings stopped at their terminator; a mere prefix fails here.
  return *a == *b;
}

bool same_bytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

bool same_guid(const uint8_t* a, const uint8_t* b) { return same_bytes(a, b, 16); }

uint64_t big_endian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

uint32_t little_endian(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// FNV-1a: enough to see that every byte arrived, and cheap to redo in the
// test.
uint32_t fnv1a(const uint8_t* p, uint32_t n) {
  // The product wraps modulo 2^32, as the hash intends; empty input returns this start value.
  uint32_t h = 0x811c9dc5u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

} // namespace

void note_tree_property(const char* name, const uint8_t* value, uint32_t length, bool in_chosen) {
  if (in_chosen && length == 8 && same(name, "kalvo,initrd-start")) initrd_start = big_endian64(value);
  if (in_chosen && length == 8 && same(name, "kalvo,initrd-end")) initrd_end = big_endian64(value);
  if (same(name, "kalvo-test,marker") && length != 0 && value[length - 1] == 0 && markers < most_markers) {
    char key[] = "marker.?";
    // One character numbers the marker: 0 to 9, then 'a' for the eleventh up to 'f' for the
    // sixteenth. More markers are neither printed nor counted.
    key[7] = static_cast<char>(markers < 10 ? '0' + markers : 'a' + markers - 10);
    ++markers;
    report_text(key, reinterpret_cast<const char*>(value));
  }
}

void report_tree_notes() {
  report_hex("marker_count", markers);
  // Zero means that no start was noted. A start without an end also stops here, since the end is
  // then still 0; equal bounds go on and report a size of 0.
  if (initrd_start == 0 || initrd_end < initrd_start) return;
  const uint32_t size = static_cast<uint32_t>(initrd_end - initrd_start);
  report_hex("initrd_size", size);
  report_hex("initrd_fnv1a",
             fnv1a(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(initrd_start)), size));
}

void report_source_table(const uint8_t guid[16], uint32_t table) {
  const auto* record = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(table));
  if (same_guid(guid, random_seed_guid)) {
    const uint32_t size = little_endian(record);
    report_hex("seed_size", size);
    uint32_t nonzero = 0;
    // The seed's bytes follow its 4-byte size. At most 512 are examined, while seed_size above
    // gives the size as recorded.
    for (uint32_t i = 0; i < size && i < 512; ++i) nonzero += record[4 + i] != 0;
    report_hex("seed_nonzero_bytes", nonzero);
  } else if (same_guid(guid, tpm_event_log_guid)) {
    const uint32_t size = little_endian(record);
    report_hex("tpm_log_size", size);
    report_hex("tpm_final_events_size", little_endian(record + 4));
    report_hex("tpm_log_format", record[8]);
    // A crypto-agile log opens with the SpecID event.
    if (record[8] == 2 && size >= spec_id_signature_end)
      check("tpm_log_spec_id", same_bytes(record + 9 + 32, spec_id_signature, 16));
  }
}

} // namespace ktest
