// SPDX-License-Identifier: BSD-2-Clause
#include "tests/support/text_firmware.h"

#include <cstdio>
#include <cstdlib>

namespace boot_test {

namespace {

// The stub hands the console at most 127 units per call (and the NUL).
constexpr size_t output_string_units = 127;

// The static callbacks reach their object through this pointer, so they may run only while an
// instance lives.
text_firmware* current = nullptr;

}  // namespace

void text_firmware::abort_on_fault(const std::string& what) {
  std::fprintf(stderr, "text firmware: %s\n", what.c_str());
  std::abort();
}

text_firmware::text_firmware(fault_hook on_fault)
    : on_fault_(on_fault), previous_table_(saved_system_table) {
  console.OutputString = output_string;
  boot.AllocatePool = allocate_pool;
  boot.FreePool = free_pool;
  table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  table.ConOut = &console;
  table.BootServices = &boot;
  // The old value was saved in the initializer list, before this line replaces it.
  saved_system_table = &table;
  current = this;
}

text_firmware::~text_firmware() {
  // Reported before the loop frees them. The default hook aborts here, while a hook that returns
  // lets the cleanup go on.
  if (!live.empty()) on_fault_(std::to_string(live.size()) + " pool buffers not released");
  for (void* buffer : live) std::free(buffer);
  saved_system_table = previous_table_;
  current = nullptr;
}

// Goes through free_pool, so the buffer leaves live and counts in frees.
void text_firmware::release(void* buffer) { free_pool(buffer); }

std::u16string text_firmware::all_output() const {
  std::u16string out;
  for (const auto& call : calls) out += call;
  return out;
}

EFI_STATUS EFIAPI text_firmware::output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self,
                                               const CHAR16* text) {
  text_firmware& f = *current;
  if (self != &f.console) f.on_fault_("OutputString on another protocol instance");
  f.calls.emplace_back(text);
  // The size leaves out the NUL: 127 units pass and 128 are reported, though the call is recorded
  // either way.
  if (f.calls.back().size() > output_string_units)
    f.on_fault_("OutputString of " + std::to_string(f.calls.back().size()) + " units");
  return f.output_status;
}

EFI_STATUS EFIAPI text_firmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  text_firmware& f = *current;
  // Recorded first, so a request that pool_status makes fail is listed too, with *buffer left
  // untouched.
  f.allocations.push_back({type, size});
  if (f.pool_status != EFI_SUCCESS) return f.pool_status;
  *buffer = std::malloc(size ? size : 1);
  f.live.insert(*buffer);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI text_firmware::free_pool(VOID* buffer) {
  text_firmware& f = *current;
  // Erasing finds nothing for an unknown or already released pointer, which keeps it from reaching
  // std::free.
  if (f.live.erase(buffer) == 0) {
    f.on_fault_("FreePool of a buffer that is not allocated");
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  ++f.frees;
  return EFI_SUCCESS;
}

}  // namespace boot_test
