// SPDX-License-Identifier: BSD-2-Clause
// What the test kernel reports of the boot stub's sources: the initrd that
// "/chosen" points at, marker properties of the device tree it was given
// (to show which tree that was), and the random seed and TPM event log
// tables. The device-tree walk and the configuration-table walk feed it.
#pragma once
#include <stdint.h>

namespace ktest {

// Every property of the tree, in tree order.
void note_tree_property(const char* name, const uint8_t* value, uint32_t length, bool in_chosen);
// After the walk: "initrd_size" and "initrd_fnv1a" of the initrd's bytes,
// when "/chosen" names one.
void report_tree_notes();

// Each configuration table: the seed table's "seed_size" and
// "seed_nonzero_bytes", the TPM event log table's "tpm_log_format",
// "tpm_log_size", "tpm_final_events_size" and whether a crypto-agile log
// opens with the SpecID event ("check_tpm_log_spec_id").
void report_source_table(const uint8_t guid[16], uint32_t table);

} // namespace ktest
