// SPDX-License-Identifier: BSD-2-Clause
// A fake UEFI firmware for the boot stub's tests: boot and runtime services
// over an in-memory memory map whose "physical" memory is real memory below
// 4 GB (so the stub's 32-bit addresses are usable pointers), page and pool
// bookkeeping that reports leaks, double and stray frees, a handle and
// protocol database, the configuration table, variables, a recording
// console, and fault injection (the n-th call of any service, or the k-th
// call of one service, fails with a chosen status and no side effect).
//
// One instance at a time; it becomes saved_system_table's target and resets
// the stub's settings. Services call through fake_firmware::current().
//
// Extending it (file systems, LoadFile2, RNG, TCG2, GOP, PCI I/O, ...): put
// a protocol structure on a handle with install_protocol (a device path
// under EFI_DEVICE_PATH_PROTOCOL_GUID makes LocateDevicePath find it), and
// begin each of its functions with
//   if (auto s = fake_firmware::current().enter("Name.Function")) return *s;
//   ... return fake_firmware::current().leave(status);
// so that it is logged and fault injection reaches it. Any function pointer
// of boot() or runtime() may also be replaced outright.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "uefi/efi.h"

namespace boot_test {

// Statuses by name for test messages.
std::string status_name(EFI_STATUS status);

// The stub's settings back to their initial values.
void reset_stub_settings();

class fake_firmware {
 public:
  // Layout of the backing memory (offsets from memory_base()).
  static constexpr uint32_t memory_size = 128u << 20;
  static constexpr uint32_t pool_area_size = 16u << 20;      // pool allocations
  static constexpr uint32_t firmware_area_size = 8u << 20;   // the firmware's own data
  static constexpr uint32_t runtime_area_size = 1u << 20;    // runtime code and data, at the top

  fake_firmware();
  ~fake_firmware();
  fake_firmware(const fake_firmware&) = delete;
  fake_firmware& operator=(const fake_firmware&) = delete;

  static fake_firmware& current();

  EFI_SYSTEM_TABLE* system_table() { return &system_table_; }
  EFI_BOOT_SERVICES& boot() { return boot_; }
  EFI_RUNTIME_SERVICES& runtime() { return runtime_; }
  EFI_HANDLE image_handle() const { return image_handle_; }
  EFI_LOADED_IMAGE_PROTOCOL& loaded_image() { return loaded_image_; }

  // ------------------------------------------------------------ memory map
  struct region {
    EFI_MEMORY_TYPE type;
    uint64_t start;
    uint64_t pages;
    uint64_t attribute;
  };
  uint32_t memory_base() const { return base_; }
  // The default map: pool and firmware areas (boot services data), the
  // conventional rest, runtime code and data at the top.
  void reset_memory_map();
  void clear_memory_map();
  // Regions need not be backed by memory: the stub never touches memory it
  // does not allocate and use (placement tests use arbitrary addresses).
  void add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages, uint64_t attribute = 0);
  const std::vector<region>& regions() const { return regions_; }
  // The map GetMemoryMap would return now.
  std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;
  UINTN descriptor_size = 48;
  UINT32 descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  UINTN map_key() const { return map_key_; }

  struct page_allocation {
    uint64_t address;
    uint64_t pages;
    EFI_MEMORY_TYPE type;
  };
  struct pool_allocation {
    uintptr_t address;
    UINTN size;
    EFI_MEMORY_TYPE type;
  };
  // Live allocations, in address order.
  std::vector<page_allocation> page_allocations() const;
  std::vector<pool_allocation> pool_allocations() const;
  std::optional<pool_allocation> pool_allocation_at(const void* p) const;

  // Arguments of every page and pool request, injected failures included.
  struct page_request {
    std::string service;        // "AllocatePages" or "FreePages"
    EFI_ALLOCATE_TYPE type;     // AllocatePages only
    EFI_MEMORY_TYPE memory_type;
    uint64_t address;           // *Memory on entry, or the address freed
    uint64_t pages;
    uint64_t result;            // the address allocated (0 on failure)
  };
  std::vector<page_request> page_requests;
  struct pool_request {
    EFI_MEMORY_TYPE type;
    UINTN size;
  };
  std::vector<pool_request> pool_requests;

  // Copies data into the firmware's own area (not a stub allocation).
  void* firmware_copy(const void* data, size_t size, size_t align = 8);
  void* firmware_copy(const bytes& data) { return firmware_copy(data.data(), data.size()); }

  // ------------------------------------------------------------ calls and faults
  struct call {
    std::string service;  // "BS.AllocatePool", "RS.GetVariable", "ConOut.OutputString", ...
    EFI_STATUS status;    // what the caller got
    bool injected;        // the status came from fault injection
  };
  const std::vector<call>& calls() const { return calls_; }
  std::vector<std::string> call_names(bool with_console = false) const;
  // The n-th call (1-based, console included) fails with status.
  void fail_call(unsigned n, EFI_STATUS status);
  // The k-th call (1-based) of one service fails with status.
  void fail_service(const std::string& service, unsigned k, EFI_STATUS status);
  // The next call of one service fails with status.
  void fail_next(const std::string& service, EFI_STATUS status);
  // Faults that the fake detected in the caller's use of it.
  std::vector<std::string> errors;

  // Records the call and returns the injected status, if any. Every service
  // starts with it; helpers that extend the fake use it the same way.
  std::optional<EFI_STATUS> enter(const char* service);
  EFI_STATUS leave(EFI_STATUS status);

  // ------------------------------------------------------------ handles and protocols
  EFI_HANDLE new_handle();
  void install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  void* protocol(EFI_HANDLE handle, const EFI_GUID& guid) const;
  std::vector<EFI_HANDLE> handles_with(const EFI_GUID& guid) const;
  std::vector<EFI_HANDLE> disconnected;  // DisconnectController's controllers

  // ------------------------------------------------------------ configuration tables
  void set_configuration_table(const EFI_GUID& guid, void* table);  // no call recorded
  void* configuration_table(const EFI_GUID& guid) const;

  // ------------------------------------------------------------ variables
  struct variable {
    uint32_t attributes;
    bytes data;
  };
  void set_variable(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes,
                    bytes data);
  std::map<std::pair<std::u16string, std::string>, variable> variables;

  // ------------------------------------------------------------ console
  std::vector<std::u16string> console_calls;  // one per OutputString
  std::string console_text() const;           // all output, UTF-8, CR removed
  std::deque<EFI_INPUT_KEY> keys;              // what ReadKeyStroke hands out
  UINT64 stalled_microseconds = 0;

  // ------------------------------------------------------------ load options
  void set_load_options(const std::u16string& options);
  void set_load_options_bytes(const bytes& raw);

  // ------------------------------------------------------------ exit and runtime
  bool boot_services_exited() const { return exited_; }
  struct virtual_map_call {
    UINTN size;
    UINTN desc_size;
    UINT32 desc_version;
    bytes map;  // the descriptors as passed
  };
  std::vector<virtual_map_call> virtual_map_calls;
  EFI_STATUS set_virtual_address_map_status = EFI_SUCCESS;
  // Runs inside ExitBootServices before the key is checked (e.g. to change
  // the map as a timer event would).
  std::function<void()> on_exit_boot_services;

 private:
  friend struct fake_services;

  struct handle_record {
    int id;
  };
  struct protocol_record {
    EFI_HANDLE handle;
    EFI_GUID guid;
    void* interface;
  };
  struct event_record {
    UINT32 type;
    bool timer_set;
  };

  bool pages_free(uint64_t start, uint64_t pages) const;
  std::optional<uint64_t> highest_free(uint64_t pages, uint64_t max_end) const;
  void take_pages(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type);
  bool give_back_pages(uint64_t start, uint64_t pages);
  void* pool_take(UINTN size);
  void refresh_configuration_table();
  void changed() { ++map_key_; }

  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint32_t base_ = 0;
  uint32_t firmware_next_ = 0;
  std::vector<region> regions_;
  std::map<uint64_t, page_allocation> pages_;     // by address
  std::map<uintptr_t, pool_allocation> pool_;     // by address
  UINTN map_key_ = 1;

  std::vector<call> calls_;
  std::optional<std::pair<unsigned, EFI_STATUS>> fail_nth_;
  std::map<std::string, std::map<unsigned, EFI_STATUS>> fail_service_;  // by call number
  std::map<std::string, unsigned> service_counts_;

  std::deque<handle_record> handles_;
  std::vector<protocol_record> protocols_;
  std::deque<event_record> events_;
  std::vector<EFI_CONFIGURATION_TABLE> tables_;
  bool exited_ = false;
  bool exit_failed_ = false;

  std::u16string load_options_;
  bytes load_options_raw_;

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_{};
  EFI_RUNTIME_SERVICES runtime_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out_{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in_{};
  EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
  EFI_HANDLE image_handle_ = nullptr;
  EFI_HANDLE console_handle_ = nullptr;
  EFI_EVENT wait_for_key_ = nullptr;
};

// The stub's GUID-keyed lookups in test messages.
std::string guid_text(const EFI_GUID& guid);

}  // namespace boot_test
