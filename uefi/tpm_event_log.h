// TPM event log table: a copy of the firmware's TPM event log for the kernel.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Copies and publishes the log; failures are reported here, not returned.
void install_tpm_event_log_table();
}
