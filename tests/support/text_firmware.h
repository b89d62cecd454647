// SPDX-License-Identifier: BSD-2-Clause
// A light firmware for the stub's text layer, shared by the unit tests and
// the fuzzers: a console that records every OutputString call and a pool
// (malloc-backed, so the sanitizers see every overrun) that counts its calls
// and can be made to fail. The full fake (fake_firmware.h) is for the flows
// that need memory maps, handles and fault injection.
//
// It uses no test framework: a fault in the caller's use of it (a stray
// FreePool, output on another console, a call longer than the stub's chunks,
// a buffer still live at the end) goes to the fault hook, which fails the
// running test or aborts the fuzzer.
//
// One instance at a time; it is the saved system table for its lifetime.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "uefi/system_table.h"

namespace boot_test {

class text_firmware {
 public:
  using fault_hook = void (*)(const std::string& what);

  // Prints the fault and aborts: the fuzzers' hook.
  static void abort_on_fault(const std::string& what);

  explicit text_firmware(fault_hook on_fault = abort_on_fault);
  // Reports the buffers still live, frees them and puts the previous
  // system table back.
  ~text_firmware();
  text_firmware(const text_firmware&) = delete;
  text_firmware& operator=(const text_firmware&) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console{};
  EFI_BOOT_SERVICES boot{};
  EFI_SYSTEM_TABLE table{};

  std::vector<std::u16string> calls;  // one string per OutputString call
  EFI_STATUS output_status = EFI_SUCCESS;

  struct pool_allocation {
    EFI_MEMORY_TYPE type;
    UINTN size;
  };
  EFI_STATUS pool_status = EFI_SUCCESS;  // an error here fails AllocatePool
  std::vector<pool_allocation> allocations;
  std::set<void*> live;
  int frees = 0;

  // Releases a buffer that the code under test handed to its caller.
  void release(void* buffer);

  std::u16string all_output() const;

 private:
  static EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text);
  static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  static EFI_STATUS EFIAPI free_pool(VOID* buffer);

  fault_hook on_fault_;
  EFI_SYSTEM_TABLE* previous_table_;
};

}  // namespace boot_test
