// The firmware that the stub's text layer needs under a fuzzer: a console
// that discards and a malloc-backed pool that aborts on a bad release.
#pragma once
#include <cstdlib>
#include <set>

#include "uefi/system_table.h"

// The fuzzers build the text layer alone, without the entry code that owns
// the variable.
extern "C" {
EFI_SYSTEM_TABLE* saved_system_table = nullptr;
}

namespace fuzz_firmware {

inline std::set<void*>& live() {
  static std::set<void*> buffers;
  return buffers;
}

inline EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* s) {
  unsigned n = 0;
  while (s[n] != 0) ++n;
  if (n > 127) std::abort();  // one call carries at most 127 units
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE, UINTN size, VOID** buffer) {
  *buffer = std::malloc(size ? size : 1);
  live().insert(*buffer);
  return EFI_SUCCESS;
}

inline EFI_STATUS EFIAPI free_pool(VOID* buffer) {
  if (live().erase(buffer) == 0) std::abort();
  std::free(buffer);
  return EFI_SUCCESS;
}

// Installs the fake as the saved system table (once per process).
inline void install() {
  static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console{};
  static EFI_BOOT_SERVICES boot{};
  static EFI_SYSTEM_TABLE table{};
  console.OutputString = output_string;
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  table.ConOut = &console;
  table.BootServices = &boot;
  saved_system_table = &table;
}

} // namespace fuzz_firmware
