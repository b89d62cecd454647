#include "uefi/tpm_event_log.h"

// No event log copy yet.
void install_tpm_event_log_table() {}
