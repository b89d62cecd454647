#include "uefi/tree_sources.h"

// Secure Boot state not read yet: unknown, so no file is loaded.
int determine_secure_boot_state() { return secure_boot_unknown; }
