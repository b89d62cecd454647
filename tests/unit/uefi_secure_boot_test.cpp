// SPDX-License-Identifier: BSD-2-Clause
// Secure Boot state: the whole decision table over "SecureBoot", "SetupMode"
// and shim's "MokSBStateRT", with the variables each row reads.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "tests/support/fake_firmware.h"
#include "uefi/secure_boot.h"

namespace boot_test {
namespace {

constexpr uint32_t volatile_attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Differs from the volatile set by one bit, which decides whether a MokSBStateRT of 1 is honoured.
constexpr uint32_t stored_attributes = volatile_attributes | EFI_VARIABLE_NON_VOLATILE;

// What the code under test asked for in one GetVariable call; size is the buffer size that it
// offered, not the length of the variable.
struct variable_read {
  std::u16string name;
  std::string guid;
  bool wants_attributes;
  UINTN size;
};

std::vector<variable_read> reads;
// The fake's own GetVariable. The test saves it before putting the hook in its place, so that the
// hook can forward to it.
decltype(EFI_RUNTIME_SERVICES::GetVariable) fake_get_variable = nullptr;

EFI_STATUS EFIAPI recording_get_variable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                                         UINTN* size, VOID* data) {
  // The request is recorded before forwarding, because GetVariable writes the variable's real
  // length through size.
  reads.push_back({name, guid_text(*guid), attributes != nullptr, *size});
  return fake_get_variable(name, guid, attributes, size, data);
}

struct variable_setting {
  uint32_t attributes;
  bytes data;
};

struct secure_boot_case {
  const char* what;
  // An empty optional leaves the variable unset, which is a different case from one that exists
  // but cannot be read.
  std::optional<variable_setting> secure_boot, setup_mode, mok_sb_state;
  EFI_STATUS secure_boot_fault;  // injected into the first read, EFI_SUCCESS for none
  int state;
  // The exact sequence of reads, which also shows where the decision stopped.
  std::vector<std::u16string> names_read;
  const char* message;
};

// The reads come in a fixed order and stop as soon as the answer is known, so these three prefixes
// cover all the rows. They must be defined above cases, whose initialiser copies them.
const std::vector<std::u16string> first_only = {u"SecureBoot"};
const std::vector<std::u16string> first_two = {u"SecureBoot", u"SetupMode"};
const std::vector<std::u16string> all_three = {u"SecureBoot", u"SetupMode", u"MokSBStateRT"};
const char enabled_message[] = "EFI stub: UEFI Secure Boot is enabled.\n";
const char unknown_message[] = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";

// An absent SecureBoot means disabled, while one that is present but unreadable means unknown.
// After that, disabled needs SecureBoot 0, SetupMode exactly 1, or a MokSBStateRT that is
// volatile, one byte long and exactly 1. Anything else is enabled: SecureBoot 2 counts as on,
// SetupMode 2 does not count as setup mode, and a MokSBStateRT of 2 does not switch validation
// off.
const secure_boot_case cases[] = {
    {"no SecureBoot variable", {}, {}, {}, EFI_SUCCESS, secure_boot_disabled, first_only, ""},
    {"SecureBoot longer than a byte", variable_setting{volatile_attributes, {1, 0}}, {}, {}, EFI_SUCCESS,
     secure_boot_unknown, first_only, unknown_message},
    {"SecureBoot unreadable", variable_setting{volatile_attributes, {1}}, {}, {}, EFI_DEVICE_ERROR,
     secure_boot_unknown, first_only, unknown_message},
    {"SecureBoot 0", variable_setting{volatile_attributes, {0}}, variable_setting{volatile_attributes, {0}}, {},
     EFI_SUCCESS, secure_boot_disabled, first_two, ""},
    {"SecureBoot 0 in setup mode", variable_setting{volatile_attributes, {0}},
     variable_setting{volatile_attributes, {1}}, {}, EFI_SUCCESS, secure_boot_disabled, first_two, ""},
    {"setup mode", variable_setting{volatile_attributes, {1}}, variable_setting{volatile_attributes, {1}},
     variable_setting{volatile_attributes, {0}}, EFI_SUCCESS, secure_boot_disabled, first_two, ""},
    {"shim validation off", variable_setting{volatile_attributes, {1}}, variable_setting{volatile_attributes, {0}},
     variable_setting{volatile_attributes, {1}}, EFI_SUCCESS, secure_boot_disabled, all_three, ""},
    {"enabled, no MokSBStateRT", variable_setting{volatile_attributes, {1}},
     variable_setting{volatile_attributes, {0}}, {}, EFI_SUCCESS, secure_boot_enabled, all_three, enabled_message},
    {"enabled, SecureBoot 2", variable_setting{volatile_attributes, {2}}, variable_setting{volatile_attributes, {0}},
     {}, EFI_SUCCESS, secure_boot_enabled, all_three, enabled_message},
    {"non-volatile MokSBStateRT 1", variable_setting{volatile_attributes, {1}},
     variable_setting{volatile_attributes, {0}}, variable_setting{stored_attributes, {1}}, EFI_SUCCESS,
     secure_boot_enabled, all_three, enabled_message},
    {"volatile MokSBStateRT 0", variable_setting{volatile_attributes, {1}},
     variable_setting{volatile_attributes, {0}}, variable_setting{volatile_attributes, {0}}, EFI_SUCCESS,
     secure_boot_enabled, all_three, enabled_message},
    {"volatile MokSBStateRT 2", variable_setting{volatile_attributes, {1}},
     variable_setting{volatile_attributes, {0}}, variable_setting{volatile_attributes, {2}}, EFI_SUCCESS,
     secure_boot_enabled, all_three, enabled_message},
    {"MokSBStateRT longer than a byte", variable_setting{volatile_attributes, {1}},
     variable_setting{volatile_attributes, {0}}, variable_setting{volatile_attributes, {1, 1}}, EFI_SUCCESS,
     secure_boot_enabled, all_three, enabled_message},
    {"SetupMode 2", variable_setting{volatile_attributes, {1}}, variable_setting{volatile_attributes, {2}}, {},
     EFI_SUCCESS, secure_boot_enabled, all_three, enabled_message},
    {"no SetupMode counts as 0", variable_setting{volatile_attributes, {1}}, {}, {}, EFI_SUCCESS,
     secure_boot_enabled, all_three, enabled_message},
    {"unreadable SetupMode counts as 0", variable_setting{volatile_attributes, {1}},
     variable_setting{volatile_attributes, {1, 0}}, {}, EFI_SUCCESS, secure_boot_enabled, all_three,
     enabled_message},
};

class SecureBootState : public ::testing::TestWithParam<secure_boot_case> {};

TEST_P(SecureBootState, FollowsTheDecisionTable) {
  const secure_boot_case& c = GetParam();
  fake_firmware fw;
  if (c.secure_boot) fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot->attributes, c.secure_boot->data);
  if (c.setup_mode) fw.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode->attributes, c.setup_mode->data);
  if (c.mok_sb_state)
    fw.set_variable(u"MokSBStateRT", SHIM_LOCK_GUID, c.mok_sb_state->attributes, c.mok_sb_state->data);
  // The first GetVariable call is the read of SecureBoot, so the fault lands on that variable.
  if (c.secure_boot_fault != EFI_SUCCESS) fw.fail_service("RS.GetVariable", 1, c.secure_boot_fault);
  // reads is shared by all the rows, so entries from the previous one must go before the hook is
  // used again.
  reads.clear();
  fake_get_variable = fw.runtime().GetVariable;
  fw.runtime().GetVariable = recording_get_variable;

  EXPECT_EQ(determine_secure_boot_state(), c.state);

  std::vector<std::u16string> names;
  for (auto& r : reads) names.push_back(r.name);
  // Comparing the whole list catches a read that is missing, repeated, out of order or not needed.
  EXPECT_EQ(names, c.names_read);
  for (auto& r : reads) {
    // With room for one byte, a two-byte value cannot be returned and the read fails. The result
    // depends on the variable: {1, 0} in SecureBoot gives unknown, the same in SetupMode counts as
    // 0, and {1, 1} in MokSBStateRT is ignored.
    EXPECT_EQ(r.size, 1u) << "each variable is read into one byte";
    const bool shim = r.name == u"MokSBStateRT";
    // The name decides the expected namespace: shim's variable is looked up under shim's GUID and
    // the other two under the global one.
    EXPECT_EQ(r.guid, guid_text(shim ? SHIM_LOCK_GUID : EFI_GLOBAL_VARIABLE));
    EXPECT_EQ(r.wants_attributes, shim) << "only shim's variable is judged by its attributes";
  }
  EXPECT_EQ(fw.console_text(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Variables, SecureBootState, ::testing::ValuesIn(cases), case_name());

// Under shim's GUID this same value and these attributes give disabled, as in the row "shim
// validation off". Stored under the global GUID they must have no effect. SetupMode is left unset
// and counts as 0.
TEST(SecureBootState, MokSBStateRTUnderAnotherGuidIsNotShims) {
  fake_firmware fw;
  fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, volatile_attributes, {1});
  fw.set_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, volatile_attributes, {1});
  EXPECT_EQ(determine_secure_boot_state(), secure_boot_enabled);
}

// The lookup must match the GUID as well as the name, so the result is that of a missing variable:
// disabled, with no message.
TEST(SecureBootState, SecureBootUnderAnotherGuidIsAbsent) {
  fake_firmware fw;
  fw.set_variable(u"SecureBoot", SHIM_LOCK_GUID, volatile_attributes, {1});
  EXPECT_EQ(determine_secure_boot_state(), secure_boot_disabled);
  EXPECT_EQ(fw.console_text(), "");
}

}  // namespace
}  // namespace boot_test
