// A small firmware for unit tests of the stub's graphics and PCI steps: the
// boot services they call (pool, handle database, configuration tables,
// timer events, Stall, DisconnectController), console input with queued keys
// and console output recorded as text. Every call is logged by name, and any
// one call can be made to fail, so that a test can sweep a failure across
// every call in turn. Pool memory is malloc-backed (the sanitizers see
// overruns) and must all be released by the code under test.
#pragma once
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uefi/system_table.h"

// Stands in until the stub's entry code, which owns the variable, is in the
// library; a definition there takes precedence.
extern "C" {
__attribute__((weak)) EFI_SYSTEM_TABLE* saved_system_table = nullptr;
}

namespace boot_test {

inline bool operator<(const EFI_GUID& a, const EFI_GUID& b) {
  return std::memcmp(&a, &b, sizeof a) < 0;
}

struct fake_handle {
  std::map<EFI_GUID, void*> protocols;
};

struct pool_block {
  EFI_MEMORY_TYPE type;
  UINTN size;
};

struct fake_boot_services {
  EFI_SYSTEM_TABLE table{};
  EFI_BOOT_SERVICES boot{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in{};

  // Call log and fault injection: calls[i] is the name of call number i.
  std::vector<std::string> calls;
  long fail_at = -1;  // this call number fails with fail_status (releases excepted)
  EFI_STATUS fail_status = EFI_DEVICE_ERROR;
  std::map<std::string, EFI_STATUS> fail_every;  // every call of a service fails

  std::deque<fake_handle> handles;
  std::map<void*, pool_block> live_pool;
  std::vector<EFI_CONFIGURATION_TABLE> config_tables;

  std::string output;  // console text, carriage returns kept
  std::deque<EFI_INPUT_KEY> keys;
  std::vector<UINT64> timer_triggers;  // SetTimer trigger times, TimerRelative only
  std::set<EFI_EVENT> open_events;
  std::vector<UINTN> stalls;
  std::vector<EFI_HANDLE> disconnected;

  fake_boot_services() {
    table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    table.BootServices = &boot;
    table.ConOut = &con_out;
    table.ConIn = &con_in;
    con_out.OutputString = output_string;
    con_in.ReadKeyStroke = read_key_stroke;
    con_in.WaitForKey = &key_event_tag;
    boot.AllocatePool = allocate_pool;
    boot.FreePool = free_pool;
    boot.LocateHandle = locate_handle;
    boot.HandleProtocol = handle_protocol;
    boot.InstallConfigurationTable = install_configuration_table;
    boot.CreateEvent = create_event;
    boot.SetTimer = set_timer;
    boot.WaitForEvent = wait_for_event;
    boot.CloseEvent = close_event;
    boot.Stall = stall;
    boot.DisconnectController = disconnect_controller;
    previous_table = saved_system_table;
    saved_system_table = &table;
    current() = this;
  }
  ~fake_boot_services() {
    EXPECT_TRUE(live_pool.empty()) << live_pool.size() << " pool buffers not released";
    EXPECT_TRUE(open_events.empty()) << open_events.size() << " events not closed";
    for (auto& [p, block] : live_pool) std::free(p);
    saved_system_table = previous_table;
    current() = nullptr;
  }
  fake_boot_services(const fake_boot_services&) = delete;
  fake_boot_services& operator=(const fake_boot_services&) = delete;

  static fake_boot_services& get() { return *current(); }

  // Logs a call; true when it is the one that must fail (its status in
  // *status).
  bool fails(const char* name, EFI_STATUS* status) {
    long number = static_cast<long>(calls.size());
    calls.emplace_back(name);
    auto every = fail_every.find(name);
    if (every != fail_every.end()) {
      *status = every->second;
      return true;
    }
    // Releases are not failed by the sweep: nothing can be done about them.
    bool release = calls.back() == "FreePool" || calls.back() == "CloseEvent";
    if (number == fail_at && !release) {
      *status = fail_status;
      return true;
    }
    return false;
  }

  long count(const std::string& name) const {
    long n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
  }

  EFI_HANDLE add_handle() {
    handles.emplace_back();
    return &handles.back();
  }
  void install(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
    static_cast<fake_handle*>(handle)->protocols[guid] = interface;
  }

  // Pool memory that the firmware hands out on its own (QueryMode's answer).
  void* firmware_pool(UINTN size) {
    void* p = std::malloc(size ? size : 1);
    live_pool[p] = {EfiBootServicesData, size};
    return p;
  }

  void* config_table(const EFI_GUID& guid) const {
    for (const auto& t : config_tables)
      if (std::memcmp(&t.VendorGuid, &guid, sizeof guid) == 0) return t.VendorTable;
    return nullptr;
  }

  // Releases a buffer that the code under test handed over.
  void release(void* p) {
    auto it = live_pool.find(p);
    ASSERT_NE(it, live_pool.end());
    std::free(p);
    live_pool.erase(it);
  }

 private:
  EFI_SYSTEM_TABLE* previous_table = nullptr;
  char key_event_tag = 0;  // WaitForKey's event
  int timer_tags = 0;

  static fake_boot_services*& current() {
    static fake_boot_services* instance = nullptr;
    return instance;
  }

  static EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* s) {
    for (; *s; ++s) get().output += *s < 0x80 ? static_cast<char>(*s) : '?';
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("ReadKeyStroke", &status)) return status;
    if (f.keys.empty()) return EFI_NOT_READY;
    *key = f.keys.front();
    f.keys.pop_front();
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("AllocatePool", &status)) return status;
    *buffer = std::malloc(size ? size : 1);
    std::memset(*buffer, 0xa5, size);  // not zero: the caller must clear what it needs
    f.live_pool[*buffer] = {type, size};
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI free_pool(VOID* buffer) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("FreePool", &status)) return status;
    auto it = f.live_pool.find(buffer);
    if (it == f.live_pool.end()) {
      ADD_FAILURE() << "FreePool of a buffer that is not allocated";
      return EFI_INVALID_PARAMETER;
    }
    std::free(buffer);
    f.live_pool.erase(it);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol,
                                         VOID* key, UINTN* size, EFI_HANDLE* buffer) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("LocateHandle", &status)) return status;
    EXPECT_EQ(type, ByProtocol);
    EXPECT_EQ(key, nullptr);
    std::vector<EFI_HANDLE> found;
    for (auto& h : f.handles)
      if (h.protocols.count(*protocol)) found.push_back(&h);
    if (found.empty()) return EFI_NOT_FOUND;
    UINTN needed = found.size() * sizeof(EFI_HANDLE);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, found.data(), needed);
    *size = needed;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID* protocol,
                                           VOID** interface) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("HandleProtocol", &status)) return status;
    auto& protocols = static_cast<fake_handle*>(handle)->protocols;
    auto it = protocols.find(*protocol);
    if (it == protocols.end()) return EFI_UNSUPPORTED;
    *interface = it->second;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID* guid, VOID* table) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("InstallConfigurationTable", &status)) return status;
    for (auto it = f.config_tables.begin(); it != f.config_tables.end(); ++it) {
      if (std::memcmp(&it->VendorGuid, guid, sizeof *guid) != 0) continue;
      if (table == nullptr) f.config_tables.erase(it);
      else it->VendorTable = table;
      f.sync_tables();
      return EFI_SUCCESS;
    }
    if (table == nullptr) return EFI_NOT_FOUND;
    f.config_tables.push_back({*guid, table});
    f.sync_tables();
    return EFI_SUCCESS;
  }
  void sync_tables() {
    table.NumberOfTableEntries = config_tables.size();
    table.ConfigurationTable = config_tables.data();
  }

  static EFI_STATUS EFIAPI create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify,
                                        VOID* context, EFI_EVENT* event) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("CreateEvent", &status)) return status;
    EXPECT_EQ(type, EVT_TIMER);
    EXPECT_EQ(tpl, 0u);
    EXPECT_EQ(notify, nullptr);
    EXPECT_EQ(context, nullptr);
    *event = reinterpret_cast<EFI_EVENT>(reinterpret_cast<uintptr_t>(&f.timer_tags) +
                                         f.open_events.size() + 1);
    f.open_events.insert(*event);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("SetTimer", &status)) return status;
    EXPECT_TRUE(f.open_events.count(event));
    EXPECT_EQ(type, TimerRelative);
    f.timer_triggers.push_back(trigger);
    return EFI_SUCCESS;
  }

  // The key event is signalled when a key is queued, else the timer.
  static EFI_STATUS EFIAPI wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("WaitForEvent", &status)) return status;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(events[0], static_cast<EFI_EVENT>(&f.key_event_tag));
    EXPECT_TRUE(f.open_events.count(events[1]));
    *index = f.keys.empty() ? 1 : 0;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI close_event(EFI_EVENT event) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("CloseEvent", &status)) return status;
    EXPECT_EQ(f.open_events.erase(event), 1u) << "CloseEvent of an event not open";
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI stall(UINTN microseconds) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    if (f.fails("Stall", &status)) return status;
    f.stalls.push_back(microseconds);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE controller, EFI_HANDLE driver,
                                                 EFI_HANDLE child) {
    fake_boot_services& f = get();
    EFI_STATUS status;
    EXPECT_EQ(driver, nullptr);
    EXPECT_EQ(child, nullptr);
    f.disconnected.push_back(controller);
    if (f.fails("DisconnectController", &status)) return status;
    return EFI_SUCCESS;
  }
};

} // namespace boot_test
