// SPDX-License-Identifier: BSD-2-Clause
// The Secure Boot state as the firmware's variables report it. Only a state
// reported as disabled lets the main flow read "dtb=" files.
#pragma once

extern "C" {

enum : int {
  secure_boot_unknown = 1,
  secure_boot_disabled = 2,
  secure_boot_enabled = 3,
};

// 1 unknown, 2 disabled, 3 enabled.
int determine_secure_boot_state();
}
