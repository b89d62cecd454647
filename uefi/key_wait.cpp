// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/key_wait.h"

#include "uefi/system_table.h"

namespace {

constexpr UINT64 timer_units_per_microsecond = 10;  // the timer counts 100 ns
constexpr UINTN key_event_index = 0;

} // namespace

EFI_STATUS wait_keypress_or_timeout(UINT32 microseconds, EFI_INPUT_KEY* key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = saved_system_table->ConIn;
  if (input == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* bs = boot_services();

  // No notification function: nothing of the stub runs when it fires.
  EFI_EVENT timer = nullptr;
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;
  // The 64-bit factor widens the product, so long waits do not wrap in 32 bits.
  status = bs->SetTimer(timer, TimerRelative, microseconds * timer_units_per_microsecond);
  if (status != EFI_SUCCESS) {
    bs->CloseEvent(timer);
    return status;
  }

  // The order matters: key_event_index relies on the key coming first.
  EFI_EVENT events[2] = {input->WaitForKey, timer};
  UINTN index = 0;
  status = bs->WaitForEvent(2, events, &index);
  if (status == EFI_SUCCESS)
    status = index == key_event_index ? input->ReadKeyStroke(input, key) : EFI_TIMEOUT;
  bs->CloseEvent(timer);
  return status;
}
