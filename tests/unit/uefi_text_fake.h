// A minimal firmware for the stub's text layer: a console that records every
// OutputString call and a pool (malloc-backed, so the sanitizers see every
// overrun) that counts its calls and can be made to fail. It is installed as
// the saved system table for the lifetime of the object.
#pragma once
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uefi/system_table.h"

namespace boot_test {

struct pool_allocation {
  EFI_MEMORY_TYPE type;
  UINTN size;
};

struct text_firmware {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console{};
  EFI_BOOT_SERVICES boot{};
  EFI_SYSTEM_TABLE table{};

  std::vector<std::u16string> calls;  // one string per OutputString call
  EFI_STATUS output_status = EFI_SUCCESS;

  EFI_STATUS pool_status = EFI_SUCCESS;  // an error here fails AllocatePool
  std::vector<pool_allocation> allocations;
  std::set<void*> live;
  int frees = 0;

  text_firmware() {
    console.OutputString = output_string;
    boot.AllocatePool = allocate_pool;
    boot.FreePool = free_pool;
    table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    table.ConOut = &console;
    table.BootServices = &boot;
    previous_table = saved_system_table;
    saved_system_table = &table;
    current() = this;
  }
  ~text_firmware() {
    EXPECT_TRUE(live.empty()) << live.size() << " pool buffers not released";
    for (void* p : live) std::free(p);
    saved_system_table = previous_table;
    current() = nullptr;
  }
  text_firmware(const text_firmware&) = delete;
  text_firmware& operator=(const text_firmware&) = delete;

  // Releases a buffer that the code under test handed to its caller.
  void release(void* p) {
    EXPECT_EQ(free_pool(p), EFI_SUCCESS);
  }

  std::u16string all_output() const {
    std::u16string out;
    for (const auto& c : calls) out += c;
    return out;
  }

 private:
  EFI_SYSTEM_TABLE* previous_table = nullptr;

  static text_firmware*& current() {
    static text_firmware* instance = nullptr;
    return instance;
  }
  static EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* s) {
    EXPECT_EQ(self, &current()->console);
    current()->calls.emplace_back(s);
    return current()->output_status;
  }
  static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    text_firmware* f = current();
    f->allocations.push_back({type, size});
    if (f->pool_status != EFI_SUCCESS) return f->pool_status;
    *buffer = std::malloc(size ? size : 1);
    f->live.insert(*buffer);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI free_pool(VOID* buffer) {
    text_firmware* f = current();
    if (f->live.erase(buffer) == 0) {
      ADD_FAILURE() << "FreePool of a buffer that is not allocated";
      return EFI_INVALID_PARAMETER;
    }
    std::free(buffer);
    ++f->frees;
    return EFI_SUCCESS;
  }
};

} // namespace boot_test
