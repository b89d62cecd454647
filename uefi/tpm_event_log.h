// SPDX-License-Identifier: BSD-2-Clause
// TPM event log table: a copy of the firmware's TPM event log for the kernel.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Copies and publishes the log; failures are reported here, not returned.
void install_tpm_event_log_table();

// Size in bytes of the crypto-agile event at event, with the digest sizes
// that the log's first event (a spec ID event) announces; 0 when it cannot
// be sized. In 64 bits: an EventSize near 4 GB must not wrap to a small
// size. Reads byte by byte: events are not aligned.
uint64_t crypto_agile_event_size(const void* event, const void* first);
}
