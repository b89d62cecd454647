// SPDX-License-Identifier: BSD-2-Clause
// Secure Boot state from the firmware's variables. It decides whether the
// "dtb=" files of the load options may be read: only a firmware that reports
// Secure Boot off (or in setup mode, or turned off through shim) allows it.
#include "uefi/console.h"
#include "uefi/system_table.h"
#include "uefi/secure_boot.h"

namespace {

constexpr CHAR16 secure_boot_name[] = u"SecureBoot";
constexpr CHAR16 setup_mode_name[] = u"SetupMode";
constexpr CHAR16 mok_sb_state_name[] = u"MokSBStateRT";

// One byte of a variable; attributes may be null (not wanted).
EFI_STATUS read_variable_byte(const CHAR16* name, const EFI_GUID* vendor, UINT32* attributes,
                              UINT8* value) {
  UINTN size = sizeof(*value);
  return runtime_services()->GetVariable(name, vendor, attributes, &size, value);
}

// shim's run-time copy of its validation switch: only a volatile variable
// counts, a non-volatile one could have been planted before boot.
bool shim_validation_disabled() {
  UINT8 state = 0;
  UINT32 attributes = 0;
  EFI_STATUS status = read_variable_byte(mok_sb_state_name, &SHIM_LOCK_GUID, &attributes, &state);
  return status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && state == 1;
}

}  // namespace

int determine_secure_boot_state() {
  UINT8 secure_boot = 0;
  EFI_STATUS status = read_variable_byte(secure_boot_name, &EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return secure_boot_disabled;
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return secure_boot_unknown;
  }

  // A failed read leaves the byte at 0 (not in setup mode).
  UINT8 setup_mode = 0;
  read_variable_byte(setup_mode_name, &EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);

  if (secure_boot == 0) return secure_boot_disabled;
  if (setup_mode == 1) return secure_boot_disabled;
  if (shim_validation_disabled()) return secure_boot_disabled;

  print_message(MESSAGE_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
