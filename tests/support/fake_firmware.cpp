// SPDX-License-Identifier: BSD-2-Clause
#include "fake_firmware.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "uefi/system_table.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Emulates UEFI boot and runtime services inside a test process, on real memory mapped below 4 GB.
// The constructor fills the service tables with the static functions of fake_services, which find
// the one live object through a file-level pointer. A service function calls enter, which records
// the call and may hand back an injected status, and otherwise ends through leave, which stores
// the final status in that record. Regions and page allocations together produce the memory map,
// while pool blocks are carved from a fixed area. Free memory is poisoned through these macros, so
// that AddressSanitizer traps stray accesses.
#define FAKE_POISON(p, n) __asan_poison_memory_region((p), (n))
#define FAKE_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Without the sanitizer both arguments still count as used, and the result is a single expression
// that can stand alone after an if.
#define FAKE_POISON(p, n) ((void)(p), (void)(n))
#define FAKE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace boot_test {

namespace {

// Null whenever no firmware object is alive; current() throws in that case instead of returning a
// bad reference.
fake_firmware* instance = nullptr;

// 64 bits wide, so that ~(page - 1) keeps the upper half of an address when used as a mask.
constexpr uint64_t page = EFI_PAGE_SIZE;
// Must be a power of two, because pool_take rounds with a bit mask.
constexpr size_t pool_alignment = 16;
// Guard bytes placed directly after each pool buffer and checked by free_pool.
constexpr size_t pool_canary = 16;
constexpr uint8_t canary_byte = 0xfd;
constexpr uint8_t fresh_pool_byte = 0xa5;  // pool memory is not cleared
// Differs from the fresh and canary patterns, so a memory dump shows which state a byte was left
// in.
constexpr uint8_t freed_pool_byte = 0xdd;
constexpr uint32_t two_mb = 0x200000;

char16_t firmware_vendor[] = u"Kalvo test firmware";

std::string hex(uint64_t v) {
  // The longest result is "0x", 16 digits and the NUL, 19 bytes in all.
  char b[32];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// UEFI leaves types from 0x70000000 upwards to vendors and OS loaders; the values between the
// standard types and that bound are reserved and refused here.
bool valid_memory_type(EFI_MEMORY_TYPE t) { return t < EfiMaxMemoryType || t >= 0x70000000u; }

// The length is stored as two little-endian bytes and includes the node's header: 0x2c, 0x01 gives
// 300.
size_t device_path_node_length(const EFI_DEVICE_PATH_PROTOCOL* n) {
  return size_t(n->Length[0]) | (size_t(n->Length[1]) << 8);
}

// Looks at the type alone, so a node that ends one instance of a multi-instance path stops a walk
// as well.
bool is_end_node(const EFI_DEVICE_PATH_PROTOCOL* n) { return n->Type == END_DEVICE_PATH_TYPE; }

// Bytes of the path before its end node.
size_t device_path_body_length(const EFI_DEVICE_PATH_PROTOCOL* path) {
  size_t total = 0;
  auto* p = reinterpret_cast<const uint8_t*>(path);
  for (;;) {
    auto* n = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + total);
    size_t len = device_path_node_length(n);
    // A length shorter than the header also ends the walk; a length of 0 would otherwise loop
    // forever. Nodes of 12 and 6 bytes followed by an end node give 18.
    if (is_end_node(n) || len < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return total;
    total += len;
  }
}

// Picks the UTF-8 length from the size of the code point. U+20AC takes the three-byte branch and
// becomes e2 82 ac: 0x20ac >> 12 is 2, the middle six bits are 0x02 and the low six are 0x2c.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xf0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

}  // namespace

std::string guid_text(const EFI_GUID& g) {
  char b[40];
  // The variable store uses this text as part of its key, so a change of format must apply to
  // lookups and stores alike. It has 36 characters and fits the buffer with its NUL.
  std::snprintf(b, sizeof b, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                g.Data4[6], g.Data4[7]);
  return b;
}

std::string status_name(EFI_STATUS s) {
  static const std::pair<EFI_STATUS, const char*> names[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
  };
  // A status missing from the table is shown as a hexadecimal number, so the result is not empty
  // for unlisted codes.
  for (auto& [v, n] : names)
    if (v == s) return n;
  return hex(s);
}

// The service thunks: plain functions, as the firmware's tables hold them.
struct fake_services {
  static fake_firmware& f() { return fake_firmware::current(); }

  // ---------------------------------------------------------------- memory
  static EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                          UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
    auto& fw = f();
    // Logged before enter, so requests that fail, by injection or otherwise, are listed too. The
    // result stays 0 until the allocation succeeds, and a null memory pointer is logged as all
    // ones.
    fw.page_requests.push_back(
        {"AllocatePages", type, memory_type, memory ? *memory : ~uint64_t(0), pages, 0});
    if (auto s = fw.enter("BS.AllocatePages")) return *s;
    if (memory == nullptr || pages == 0 || !valid_memory_type(memory_type) || type > AllocateAddress)
      return fw.leave(EFI_INVALID_PARAMETER);
    uint64_t start;
    // A fixed address must be page aligned and entirely free; there is no fallback to another
    // place.
    if (type == AllocateAddress) {
      start = *memory;
      if (start & (page - 1)) return fw.leave(EFI_INVALID_PARAMETER);
      if (!fw.pages_free(start, pages)) return fw.leave(EFI_NOT_FOUND);
    } else {
      // The caller's limit is the last usable byte, while max_end is exclusive: 0x3fffffff becomes
      // 0x40000000.
      uint64_t max_end = type == AllocateMaxAddress ? (*memory | (page - 1)) + 1 : 0;
      if (type == AllocateMaxAddress && max_end == 0) max_end = ~uint64_t(0);  // max 2^64 - 1
      // For AllocateAnyPages the limit is all ones, which leaves the regions' own ends as the
      // bound.
      auto found = fw.highest_free(pages, type == AllocateAnyPages ? ~uint64_t(0) : max_end);
      if (!found) return fw.leave(EFI_OUT_OF_RESOURCES);
      start = *found;
    }
    // Reached once all checks have passed, so a refused request leaves the memory map alone.
    fw.take_pages(start, pages, memory_type);
    fw.page_requests.back().result = start;
    *memory = start;
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    auto& fw = f();
    fw.page_requests.push_back({"FreePages", 0, 0, memory, pages, 0});
    if (auto s = fw.enter("BS.FreePages")) return *s;
    if ((memory & (page - 1)) || pages == 0) return fw.leave(EFI_INVALID_PARAMETER);
    // give_back_pages changes nothing when it returns false, so a bad free is reported without
    // damaging the records. The range may be part of an allocation or span several.
    if (!fw.give_back_pages(memory, pages)) {
      fw.errors.push_back("FreePages of pages not allocated: " + hex(memory) + ", " +
                          std::to_string(pages) + " pages");
      return fw.leave(EFI_NOT_FOUND);
    }
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI get_memory_map(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key,
                                          UINTN* desc_size, UINT32* desc_version) {
    auto& fw = f();
    if (auto s = fw.enter("BS.GetMemoryMap")) return *s;
    if (size == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    auto descriptors = fw.memory_map();
    // Entries are spaced by descriptor_size, which is separate from the size of the C struct.
    UINTN need = descriptors.size() * fw.descriptor_size;
    // Filled in before the size check, so a caller told that its buffer is too small already knows
    // the stride it needs for a larger one.
    if (desc_size) *desc_size = fw.descriptor_size;
    if (desc_version) *desc_version = fw.descriptor_version;
    if (*size < need) {
      *size = need;
      return fw.leave(EFI_BUFFER_TOO_SMALL);
    }
    // Checked after the size, so a first call that merely asks for the size may pass null for
    // both.
    if (map == nullptr || key == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    auto* out = reinterpret_cast<uint8_t*>(map);
    for (size_t i = 0; i < descriptors.size(); ++i) {
      // Clears the full stride before copying the struct. With a stride of 48 and a 40-byte
      // struct, entry 2 starts at byte 96 and its last 8 bytes are zero.
      std::memset(out + i * fw.descriptor_size, 0, fw.descriptor_size);
      std::memcpy(out + i * fw.descriptor_size, &descriptors[i], sizeof(EFI_MEMORY_DESCRIPTOR));
    }
    *size = need;
    *key = fw.map_key_;
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    auto& fw = f();
    // Logged before enter, so a request made to fail is still visible to the test.
    fw.pool_requests.push_back({type, size});
    if (auto s = fw.enter("BS.AllocatePool")) return *s;
    if (buffer == nullptr || !valid_memory_type(type)) return fw.leave(EFI_INVALID_PARAMETER);
    void* p = fw.pool_take(size);
    if (p == nullptr) return fw.leave(EFI_OUT_OF_RESOURCES);
    // Keyed by address, because pool_take walks the blocks in address order. The size kept is the
    // one requested, without canary or rounding, and free_pool finds the canary from it.
    fw.pool_[reinterpret_cast<uintptr_t>(p)] = {reinterpret_cast<uintptr_t>(p), size, type};
    // Pool blocks do not appear in memory_map(), yet taking one counts as a change, just as
    // freeing one does.
    fw.changed();
    *buffer = p;
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI free_pool(VOID* buffer) {
    auto& fw = f();
    if (auto s = fw.enter("BS.FreePool")) return *s;
    // The pointer is looked up before it is used, so a stray, null or already freed buffer is
    // reported without being touched.
    auto it = fw.pool_.find(reinterpret_cast<uintptr_t>(buffer));
    if (it == fw.pool_.end()) {
      fw.errors.push_back("FreePool of a buffer that is not allocated (double or stray free): " +
                          hex(reinterpret_cast<uintptr_t>(buffer)));
      return fw.leave(EFI_INVALID_PARAMETER);
    }
    auto* p = static_cast<uint8_t*>(buffer);
    UINTN size = it->second.size;
    // pool_take left the canary poisoned, so it has to be opened before the loop below may read
    // it.
    FAKE_UNPOISON(p + size, pool_canary);
    for (size_t i = 0; i < pool_canary; ++i)
      if (p[size + i] != canary_byte) {
        fw.errors.push_back("pool buffer overrun at " + hex(it->first) + " (" +
                            std::to_string(size) + " bytes)");
        // One report per buffer is enough, however many guard bytes were overwritten.
        break;
      }
    // Filled before poisoning, since the fill would itself trip the sanitizer afterwards. Without
    // a sanitizer, a stale reader sees this pattern instead of its old data.
    std::memset(p, freed_pool_byte, size);
    FAKE_POISON(p, size + pool_canary);
    // Erased last, because the overrun message above still reads the entry's address.
    fw.pool_.erase(it);
    fw.changed();
    return fw.leave(EFI_SUCCESS);
  }

  // ---------------------------------------------------------------- events
  static EFI_STATUS EFIAPI create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, VOID*,
                                        EFI_EVENT* event) {
    auto& fw = f();
    if (auto s = fw.enter("BS.CreateEvent")) return *s;
    if (event == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    // The event handle is the address of this record, so events_ must keep its elements in place
    // as it grows.
    fw.events_.push_back({type, false});
    *event = &fw.events_.back();
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64) {
    auto& fw = f();
    if (auto s = fw.enter("BS.SetTimer")) return *s;
    // TimerRelative and TimerPeriodic both just arm the event; the trigger time is ignored, and no
    // clock runs. The event has to be one that create_event made, as it is cast without a lookup.
    static_cast<fake_firmware::event_record*>(event)->timer_set = type != TimerCancel;
    return fw.leave(EFI_SUCCESS);
  }

  // A pending key signals the console's event; otherwise a set timer fires.
  static EFI_STATUS EFIAPI wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
    auto& fw = f();
    if (auto s = fw.enter("BS.WaitForEvent")) return *s;
    // The key pass covers the whole array before timers are looked at: for {timer, key} with a key
    // pending, the index is 1 even though the timer is set.
    for (UINTN i = 0; i < count; ++i)
      if (events[i] == fw.wait_for_key_ && !fw.keys.empty()) {
        *index = i;
        return fw.leave(EFI_SUCCESS);
      }
    // A timer is not disarmed by firing, so later waits return it again until it is cancelled.
    for (UINTN i = 0; i < count; ++i)
      if (events[i] != fw.wait_for_key_ &&
          static_cast<fake_firmware::event_record*>(events[i])->timer_set) {
        *index = i;
        return fw.leave(EFI_SUCCESS);
      }
    // With no key and no set timer real firmware would block, so the wait is recorded as an error
    // and returns, which keeps the test from hanging.
    fw.errors.push_back("WaitForEvent would wait forever");
    return fw.leave(EFI_INVALID_PARAMETER);
  }

  static EFI_STATUS EFIAPI close_event(EFI_EVENT) {
    auto& fw = f();
    // The record stays in events_, so the event's address remains readable after closing.
    if (auto s = fw.enter("BS.CloseEvent")) return *s;
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI stall(UINTN microseconds) {
    auto& fw = f();
    if (auto s = fw.enter("BS.Stall")) return *s;
    // Adds up the requested time without sleeping; tests can check the total.
    fw.stalled_microseconds += microseconds;
    return fw.leave(EFI_SUCCESS);
  }

  // ---------------------------------------------------------------- protocols
  static EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid,
                                           VOID** interface) {
    auto& fw = f();
    if (auto s = fw.enter("BS.HandleProtocol")) return *s;
    if (guid == nullptr || interface == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    // Entries are searched in the order of installation, so if a handle has the same protocol
    // twice, the first one is returned.
    for (auto& r : fw.protocols_)
      if (r.handle == handle && efi_guid_equal(r.guid, *guid)) {
        *interface = r.interface;
        return fw.leave(EFI_SUCCESS);
      }
    *interface = nullptr;
    return fw.leave(EFI_UNSUPPORTED);
  }

  static EFI_STATUS EFIAPI open_protocol(EFI_HANDLE handle, const EFI_GUID* guid,
                                         VOID** interface, EFI_HANDLE, EFI_HANDLE, UINT32) {
    auto& fw = f();
    if (auto s = fw.enter("BS.OpenProtocol")) return *s;
    for (auto& r : fw.protocols_)
      if (r.handle == handle && efi_guid_equal(r.guid, *guid)) {
        // The interface pointer may be null, which lets a caller merely test whether the handle
        // has the protocol.
        if (interface) *interface = r.interface;
        return fw.leave(EFI_SUCCESS);
      }
    return fw.leave(EFI_UNSUPPORTED);
  }

  static EFI_STATUS EFIAPI close_protocol(EFI_HANDLE, const EFI_GUID*, EFI_HANDLE, EFI_HANDLE) {
    auto& fw = f();
    // Opens are not tracked, so closing has nothing to undo beyond being recorded.
    if (auto s = fw.enter("BS.CloseProtocol")) return *s;
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID*,
                                         UINTN* size, EFI_HANDLE* buffer) {
    auto& fw = f();
    if (auto s = fw.enter("BS.LocateHandle")) return *s;
    // A GUID is needed just for a search by protocol. Searches by registration key are refused,
    // since notifications are not modelled.
    if (size == nullptr || (type == ByProtocol && guid == nullptr) || type == ByRegisterNotify)
      return fw.leave(EFI_INVALID_PARAMETER);
    std::vector<EFI_HANDLE> found;
    if (type == AllHandles) {
      // A handle is the address of its record, so listing all handles means listing those
      // addresses.
      for (auto& h : fw.handles_) found.push_back(const_cast<fake_firmware::handle_record*>(&h));
    } else {
      found = fw.handles_with(*guid);
    }
    // Having no match is reported ahead of any size problem, and *size is then left as the caller
    // set it.
    if (found.empty()) return fw.leave(EFI_NOT_FOUND);
    // The size is in bytes, not in handles: three handles need 24 bytes where pointers have 8.
    UINTN need = found.size() * sizeof(EFI_HANDLE);
    if (*size < need) {
      *size = need;
      return fw.leave(EFI_BUFFER_TOO_SMALL);
    }
    if (buffer == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    std::copy(found.begin(), found.end(), buffer);
    *size = need;
    return fw.leave(EFI_SUCCESS);
  }

  // The handle with the protocol whose device path is the longest leading
  // part of *path; *path is advanced past that part.
  static EFI_STATUS EFIAPI locate_device_path(const EFI_GUID* guid,
                                              EFI_DEVICE_PATH_PROTOCOL** path,
                                              EFI_HANDLE* device) {
    auto& fw = f();
    if (auto s = fw.enter("BS.LocateDevicePath")) return *s;
    if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr)
      return fw.leave(EFI_INVALID_PARAMETER);
    // Lengths leave out the end node, so that a shorter path can compare equal to the start of a
    // longer one.
    const size_t wanted = device_path_body_length(*path);
    EFI_HANDLE best = nullptr;
    size_t best_length = 0;
    bool any = false;
    for (EFI_HANDLE h : fw.handles_with(*guid)) {
      auto* dp = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(fw.protocol(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
      // A handle may carry the protocol without having a device path; it cannot match and is
      // skipped.
      if (dp == nullptr) continue;
      size_t len = device_path_body_length(dp);
      // The length test comes first and keeps memcmp within the body of the searched path.
      if (len > wanted || std::memcmp(dp, *path, len) != 0) continue;
      // A match must end on a node boundary of the searched path.
      size_t at = 0;
      auto* p = reinterpret_cast<const uint8_t*>(*path);
      while (at < len) at += device_path_node_length(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + at));
      if (at != len) continue;
      // A path made of just an end node matches with length 0, so best_length alone cannot tell
      // "nothing yet" from "matched nothing"; any does that. On equal lengths the earlier handle
      // stays.
      if (!any || len > best_length) {
        best = h;
        best_length = len;
        any = true;
      }
    }
    // On failure neither *device nor *path is changed. On success *path is left at the first
    // unmatched node, or at the end node if the whole path matched.
    if (!any) return fw.leave(EFI_NOT_FOUND);
    *device = best;
    *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<uint8_t*>(*path) + best_length);
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI locate_protocol(const EFI_GUID* guid, VOID*, VOID** interface) {
    auto& fw = f();
    if (auto s = fw.enter("BS.LocateProtocol")) return *s;
    if (guid == nullptr || interface == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    // The handle plays no part here: the interface installed first under this GUID is returned.
    for (auto& r : fw.protocols_)
      if (efi_guid_equal(r.guid, *guid)) {
        *interface = r.interface;
        return fw.leave(EFI_SUCCESS);
      }
    *interface = nullptr;
    return fw.leave(EFI_NOT_FOUND);
  }

  static EFI_STATUS EFIAPI install_configuration_table(const EFI_GUID* guid, VOID* table) {
    auto& fw = f();
    if (auto s = fw.enter("BS.InstallConfigurationTable")) return *s;
    if (guid == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    auto it = std::find_if(fw.tables_.begin(), fw.tables_.end(), [&](auto& t) {
      return efi_guid_equal(t.VendorGuid, *guid);
    });
    // Removing an entry that does not exist is an error for the caller of the service, while
    // set_configuration_table itself would quietly do nothing.
    if (it == fw.tables_.end() && table == nullptr) return fw.leave(EFI_NOT_FOUND);
    fw.set_configuration_table(*guid, table);
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI disconnect_controller(EFI_HANDLE controller, EFI_HANDLE, EFI_HANDLE) {
    auto& fw = f();
    if (auto s = fw.enter("BS.DisconnectController")) return *s;
    // Just noted for the test; the controller's protocols stay installed.
    fw.disconnected.push_back(controller);
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI exit_boot_services(EFI_HANDLE image, UINTN key) {
    auto& fw = f();
    if (auto s = fw.enter("BS.ExitBootServices")) {
      // An injected failure counts as a failed exit, in the same way as a stale map key below.
      fw.exit_failed_ = true;
      return *s;
    }
    // Runs before the key is compared, so what the hook does can still affect the outcome. An
    // injected failure returns earlier and skips it.
    if (fw.on_exit_boot_services) fw.on_exit_boot_services();
    // Both the image handle and the key of the latest memory map must match; otherwise boot
    // services stay in force and the caller can fetch a new map.
    if (image != fw.image_handle_ || key != fw.map_key_) {
      fw.exit_failed_ = true;
      return fw.leave(EFI_INVALID_PARAMETER);
    }
    // From here on enter reports calls other than runtime services as errors.
    fw.exited_ = true;
    return fw.leave(EFI_SUCCESS);
  }

  // ---------------------------------------------------------------- runtime
  static EFI_STATUS EFIAPI get_variable(const CHAR16* name, const EFI_GUID* guid,
                                        UINT32* attributes, UINTN* size, VOID* data) {
    auto& fw = f();
    if (auto s = fw.enter("RS.GetVariable")) return *s;
    if (name == nullptr || guid == nullptr || size == nullptr)
      return fw.leave(EFI_INVALID_PARAMETER);
    // A variable is identified by its name together with its vendor GUID, so equal names under
    // different GUIDs are separate.
    auto it = fw.variables.find({std::u16string(name), guid_text(*guid)});
    if (it == fw.variables.end()) return fw.leave(EFI_NOT_FOUND);
    const auto& v = it->second;
    // Tested before data, so a size query with a null buffer and size 0 gets the needed size;
    // attributes are not filled in on this path.
    if (*size < v.data.size()) {
      *size = v.data.size();
      return fw.leave(EFI_BUFFER_TOO_SMALL);
    }
    // A null buffer is acceptable once the size fits just when the variable is empty, as there is
    // nothing to copy.
    if (data == nullptr && !v.data.empty()) return fw.leave(EFI_INVALID_PARAMETER);
    if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
    *size = v.data.size();
    if (attributes) *attributes = v.attributes;
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI set_variable(const CHAR16* name, const EFI_GUID* guid, UINT32 attributes,
                                        UINTN size, VOID* data) {
    auto& fw = f();
    if (auto s = fw.enter("RS.SetVariable")) return *s;
    if (name == nullptr || guid == nullptr) return fw.leave(EFI_INVALID_PARAMETER);
    auto key = std::make_pair(std::u16string(name), guid_text(*guid));
    // As in UEFI, zero size or zero attributes deletes the variable. Deleting one that does not
    // exist succeeds here.
    if (size == 0 || attributes == 0) {
      fw.variables.erase(key);
    } else {
      auto* b = static_cast<uint8_t*>(data);
      // Replaces attributes and contents as a whole; nothing of an earlier, longer value remains.
      fw.variables[key] = {attributes, bytes(b, b + size)};
    }
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI set_virtual_address_map(UINTN size, UINTN desc_size, UINT32 version,
                                                   EFI_MEMORY_DESCRIPTOR* map) {
    auto& fw = f();
    if (auto s = fw.enter("RS.SetVirtualAddressMap")) return *s;
    // Wrong order and repeated calls are noted as errors, but the call is still recorded and
    // answered, so a test can inspect it.
    if (!fw.exited_) fw.errors.push_back("SetVirtualAddressMap before ExitBootServices");
    if (!fw.virtual_map_calls.empty()) fw.errors.push_back("SetVirtualAddressMap called twice");
    auto* b = reinterpret_cast<uint8_t*>(map);
    // Copies the map's bytes, because the caller may reuse or change its buffer after the call.
    fw.virtual_map_calls.push_back({size, desc_size, version, bytes(b, b + size)});
    return fw.leave(fw.set_virtual_address_map_status);
  }

  // ---------------------------------------------------------------- console
  static EFI_STATUS EFIAPI output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self,
                                         const CHAR16* s) {
    auto& fw = f();
    if (auto st = fw.enter("ConOut.OutputString")) return *st;
    // Text sent to another instance is still recorded below, so the output is not lost along with
    // the error.
    if (self != &fw.con_out_) fw.errors.push_back("OutputString on another protocol instance");
    // Each call becomes one entry, ending at the string's NUL, which lets tests see how the output
    // was split.
    fw.console_calls.emplace_back(s);
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* key) {
    auto& fw = f();
    if (auto st = fw.enter("ConIn.ReadKeyStroke")) return *st;
    // An empty queue gives EFI_NOT_READY, the normal answer when polling for a key.
    if (fw.keys.empty()) return fw.leave(EFI_NOT_READY);
    *key = fw.keys.front();
    fw.keys.pop_front();
    return fw.leave(EFI_SUCCESS);
  }

  static EFI_STATUS EFIAPI input_reset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, BOOLEAN) {
    auto& fw = f();
    if (auto st = fw.enter("ConIn.Reset")) return *st;
    return fw.leave(EFI_SUCCESS);
  }
};

fake_firmware& fake_firmware::current() {
  if (instance == nullptr) throw std::logic_error("no fake firmware");
  return *instance;
}

fake_firmware::fake_firmware() {
  if (instance != nullptr) throw std::logic_error("one fake firmware at a time");

  // "Physical" memory: real memory below 4 GB, 2 MB aligned.
  mapping_size_ = memory_size + two_mb;
  // The extra 2 MB in the mapping's size leaves room to align the base. MAP_NORESERVE avoids
  // reserving swap for pages that are not touched.
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(MAP_32BIT)
  // On platforms with this flag the kernel picks a low address; elsewhere the address is left to
  // chance and the check below decides.
  flags |= MAP_32BIT;
#endif
  void* m = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (m == MAP_FAILED) throw std::runtime_error("fake firmware: no memory below 4 GB");
  mapping_ = static_cast<uint8_t*>(m);
  // Rounds up to a 2 MB boundary: 0x40001000 becomes 0x40200000. The part skipped is less than 2
  // MB, so memory_size bytes still fit behind it.
  uintptr_t aligned = (reinterpret_cast<uintptr_t>(m) + two_mb - 1) & ~uintptr_t(two_mb - 1);
  if (uint64_t(aligned) + memory_size > (uint64_t(1) << 32)) {
    // A constructor that throws gets no destructor call, so the mapping has to be released here.
    munmap(m, mapping_size_);
    throw std::runtime_error("fake firmware: memory not below 4 GB");
  }
  // The check above guarantees that the address fits in 32 bits.
  base_ = static_cast<uint32_t>(aligned);
  // The firmware's own area follows the pool area directly.
  firmware_next_ = base_ + pool_area_size;
  // The pool area starts closed; pool_take opens each block as it hands it out.
  FAKE_POISON(reinterpret_cast<void*>(uintptr_t(base_)), pool_area_size);
  reset_memory_map();

  // Set after the mapping checks, so a failure there does not leave the pointer on a destroyed
  // object and block the next one.
  instance = this;

  boot_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  boot_.Hdr.HeaderSize = sizeof(boot_);
  boot_.AllocatePages = fake_services::allocate_pages;
  boot_.FreePages = fake_services::free_pages;
  boot_.GetMemoryMap = fake_services::get_memory_map;
  boot_.AllocatePool = fake_services::allocate_pool;
  boot_.FreePool = fake_services::free_pool;
  boot_.CreateEvent = fake_services::create_event;
  boot_.SetTimer = fake_services::set_timer;
  boot_.WaitForEvent = fake_services::wait_for_event;
  boot_.CloseEvent = fake_services::close_event;
  boot_.HandleProtocol = fake_services::handle_protocol;
  boot_.LocateHandle = fake_services::locate_handle;
  boot_.LocateDevicePath = fake_services::locate_device_path;
  boot_.InstallConfigurationTable = fake_services::install_configuration_table;
  boot_.ExitBootServices = fake_services::exit_boot_services;
  boot_.Stall = fake_services::stall;
  boot_.DisconnectController = fake_services::disconnect_controller;
  boot_.OpenProtocol = fake_services::open_protocol;
  boot_.CloseProtocol = fake_services::close_protocol;
  boot_.LocateProtocol = fake_services::locate_protocol;

  runtime_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtime_.Hdr.HeaderSize = sizeof(runtime_);
  runtime_.GetVariable = fake_services::get_variable;
  runtime_.SetVariable = fake_services::set_variable;
  runtime_.SetVirtualAddressMap = fake_services::set_virtual_address_map;

  con_out_.OutputString = fake_services::output_string;
  con_in_.ReadKeyStroke = fake_services::read_key_stroke;
  con_in_.Reset = fake_services::input_reset;
  // The console's key event is an ordinary record whose address wait_for_event compares against;
  // its timer is not set.
  events_.push_back({0, false});
  wait_for_key_ = &events_.back();
  con_in_.WaitForKey = wait_for_key_;

  image_handle_ = new_handle();
  console_handle_ = new_handle();
  loaded_image_.Revision = 0x1000;
  // The tables point to one another and to members of this object, so the object must stay at its
  // address.
  loaded_image_.SystemTable = &system_table_;
  loaded_image_.ImageCodeType = EfiLoaderCode;
  loaded_image_.ImageDataType = EfiLoaderData;
  install_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
  // Output and input are installed on the same handle, which the system table also names for
  // standard error.
  install_protocol(console_handle_, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &con_out_);
  install_protocol(console_handle_, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &con_in_);

  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  // The major revision is in the upper half and the minor in the lower; UEFI reads 2 and 70 as
  // 2.7.
  system_table_.Hdr.Revision = (2u << 16) | 70;
  system_table_.Hdr.HeaderSize = sizeof(system_table_);
  system_table_.FirmwareVendor = firmware_vendor;
  system_table_.ConsoleInHandle = console_handle_;
  system_table_.ConIn = &con_in_;
  system_table_.ConsoleOutHandle = console_handle_;
  system_table_.ConOut = &con_out_;
  system_table_.StandardErrorHandle = console_handle_;
  // Standard error shares the console's output instance, so what is written there lands in
  // console_calls as well.
  system_table_.StdErr = &con_out_;
  system_table_.RuntimeServices = &runtime_;
  system_table_.BootServices = &boot_;
  refresh_configuration_table();

  reset_stub_settings();
  // Published last, when the tables it leads to have been filled in.
  saved_system_table = &system_table_;
}

fake_firmware::~fake_firmware() {
  saved_system_table = nullptr;
  instance = nullptr;
  // Poison marks belong to addresses, so they are lifted before the range is unmapped and may be
  // reused for something else.
  FAKE_UNPOISON(mapping_, mapping_size_);
  munmap(mapping_, mapping_size_);
}

// ---------------------------------------------------------------- memory map

void fake_firmware::clear_memory_map() {
  // Page allocations are forgotten together with the regions, since they make sense only inside
  // them. Pool blocks are kept.
  regions_.clear();
  pages_.clear();
  changed();
}

void fake_firmware::reset_memory_map() {
  clear_memory_map();
  const uint64_t b = base_;
  // From the base upwards come the pool area, the firmware area, conventional memory and, at the
  // top, runtime code and data with half of the runtime area each.
  add_region(EfiBootServicesData, b, (pool_area_size + firmware_area_size) / page);
  const uint64_t conventional = b + pool_area_size + firmware_area_size;
  const uint64_t runtime = b + memory_size - runtime_area_size;
  add_region(EfiConventionalMemory, conventional, (runtime - conventional) / page);
  add_region(EfiRuntimeServicesCode, runtime, runtime_area_size / page / 2,
             EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);
  add_region(EfiRuntimeServicesData, runtime + runtime_area_size / 2, runtime_area_size / page / 2,
             EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);
}

void fake_firmware::add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                               uint64_t attribute) {
  regions_.push_back({type, start, pages, attribute});
  // memory_map() lists regions in this order, so sorting here keeps the map ascending whatever
  // order a test adds them in.
  std::sort(regions_.begin(), regions_.end(),
            [](const region& a, const region& b) { return a.start < b.start; });
  // Conventional memory is free: keep the stub from relying on its contents.
  if (type == EfiConventionalMemory) {
    // A test may describe regions outside the mapping; just the part that overlaps real memory can
    // be poisoned.
    uint64_t lo = std::max<uint64_t>(start, base_);
    uint64_t hi = std::min<uint64_t>(start + pages * page, uint64_t(base_) + memory_size);
    if (lo < hi) FAKE_POISON(reinterpret_cast<void*>(uintptr_t(lo)), hi - lo);
  }
  changed();
}

std::vector<EFI_MEMORY_DESCRIPTOR> fake_firmware::memory_map() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  auto add = [&](EFI_MEMORY_TYPE type, uint64_t start, uint64_t end, uint64_t attribute) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = type;
    d.PhysicalStart = start;
    d.NumberOfPages = (end - start) / page;
    d.Attribute = attribute;
    out.push_back(d);
  };
  for (const region& r : regions_) {
    const uint64_t end = r.start + r.pages * page;
    if (r.type != EfiConventionalMemory) {
      // Regions of other types are reported whole, because pages are handed out from conventional
      // memory alone.
      add(r.type, r.start, end, r.attribute);
      continue;
    }
    // Splits a conventional region around its allocations. Ten pages with two allocated at page 3
    // come out as 3 free, 2 allocated and 5 free.
    uint64_t cursor = r.start;
    for (auto it = pages_.lower_bound(r.start); it != pages_.end() && it->first < end; ++it) {
      const auto& a = it->second;
      // Skipped when an allocation begins right at the cursor, which keeps empty descriptors out
      // of the map.
      if (a.address > cursor) add(EfiConventionalMemory, cursor, a.address, r.attribute);
      add(a.type, a.address, a.address + a.pages * page, r.attribute);
      cursor = a.address + a.pages * page;
    }
    if (cursor < end) add(EfiConventionalMemory, cursor, end, r.attribute);
  }
  return out;
}

bool fake_firmware::pages_free(uint64_t start, uint64_t pages) const {
  const uint64_t end = start + pages * page;
  // Rejects a range whose end wraps past the top of the address space.
  if (end < start) return false;
  bool inside = false;
  // The range has to lie within one conventional region; two adjoining regions are not joined.
  for (const region& r : regions_)
    if (r.type == EfiConventionalMemory && start >= r.start && end <= r.start + r.pages * page)
      inside = true;
  if (!inside) return false;
  // Ends are exclusive, so an allocation that stops exactly at start does not overlap.
  for (auto& [a, alloc] : pages_)
    if (a < end && a + alloc.pages * page > start) return false;
  return true;
}

std::optional<uint64_t> fake_firmware::highest_free(uint64_t pages, uint64_t max_end) const {
  std::optional<uint64_t> best;
  const uint64_t length = pages * page;
  for (const region& r : regions_) {
    if (r.type != EfiConventionalMemory) continue;
    // Free gaps of the region, each tried at its top (below max_end).
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    uint64_t cursor = r.start;
    const uint64_t end = r.start + r.pages * page;
    for (auto it = pages_.lower_bound(r.start); it != pages_.end() && it->first < end; ++it) {
      if (it->first > cursor) gaps.push_back({cursor, it->first});
      cursor = it->first + it->second.pages * page;
    }
    if (cursor < end) gaps.push_back({cursor, end});
    // For 4 pages in a gap from 0x100000 to 0x110000 the start is 0x10c000. A max_end inside the
    // gap lowers the top first.
    for (auto [lo, hi] : gaps) {
      uint64_t top = std::min(hi, max_end);
      if (top < lo + length || top - length < lo) continue;
      // Rounding down is needed when the top is not page aligned, and it can push the start below
      // the gap, hence the second check.
      uint64_t start = (top - length) & ~(page - 1);
      if (start < lo) continue;
      // Keeps the highest start over all regions, so allocations grow downwards.
      if (!best || start > *best) best = start;
    }
  }
  return best;
}

void fake_firmware::take_pages(uint64_t start, uint64_t pages, EFI_MEMORY_TYPE type) {
  // The caller must have checked that the range is free; an existing entry with the same start
  // would be overwritten.
  pages_[start] = {start, pages, type};
  uint64_t lo = std::max<uint64_t>(start, base_);
  uint64_t hi = std::min<uint64_t>(start + pages * page, uint64_t(base_) + memory_size);
  // Opens the pages without filling them, so their contents are whatever was there before.
  if (lo < hi) FAKE_UNPOISON(reinterpret_cast<void*>(uintptr_t(lo)), hi - lo);
  changed();
}

bool fake_firmware::give_back_pages(uint64_t start, uint64_t pages) {
  const uint64_t end = start + pages * page;
  // Every page of the range must belong to some allocation.
  uint64_t cursor = start;
  // This pass only reads, so returning false leaves the allocations as they were.
  while (cursor < end) {
    // Stepping back from upper_bound gives the last allocation that starts at or before the
    // cursor, the one candidate that can contain it.
    auto it = pages_.upper_bound(cursor);
    if (it == pages_.begin()) return false;
    --it;
    uint64_t a_end = it->first + it->second.pages * page;
    if (a_end <= cursor) return false;
    // Jumps to the end of that allocation, so a range covering two adjoining allocations passes
    // while a hole between them fails.
    cursor = a_end;
  }
  // Cut the range out of the allocations it touches.
  std::vector<page_allocation> keep;
  for (auto it = pages_.begin(); it != pages_.end();) {
    auto a = it->second;
    uint64_t a_end = a.address + a.pages * page;
    if (a_end <= start || a.address >= end) {
      ++it;
      continue;
    }
    it = pages_.erase(it);
    // What lies outside the range survives with its type. Freeing 2 pages at 0x12000 from 6 pages
    // at 0x10000 leaves 2 pages at 0x10000 and 2 at 0x14000.
    if (a.address < start) keep.push_back({a.address, (start - a.address) / page, a.type});
    if (a_end > end) keep.push_back({end, (a_end - end) / page, a.type});
  }
  // Put back after the loop, so that the loop does not meet the pieces it has just cut.
  for (auto& k : keep) pages_[k.address] = k;
  uint64_t lo = std::max<uint64_t>(start, base_);
  uint64_t hi = std::min<uint64_t>(end, uint64_t(base_) + memory_size);
  // Freed pages are closed again, so later use of them is trapped.
  if (lo < hi) FAKE_POISON(reinterpret_cast<void*>(uintptr_t(lo)), hi - lo);
  changed();
  return true;
}

void* fake_firmware::pool_take(UINTN size) {
  const uintptr_t lo = base_;
  const uintptr_t hi = uintptr_t(base_) + pool_area_size;
  // Buffer plus canary, rounded up to 16: a size of 20 needs 48 bytes. A size of 0 still takes 16,
  // so empty buffers get addresses of their own.
  const uintptr_t need = (size + pool_canary + pool_alignment - 1) & ~(pool_alignment - 1);
  uintptr_t cursor = lo;
  // First fit in address order: the walk stops at the first gap before a block that is large
  // enough, so freed space is reused from the bottom.
  for (auto& [a, alloc] : pool_) {
    if (a >= cursor + need) break;
    uintptr_t end = a + ((alloc.size + pool_canary + pool_alignment - 1) & ~(pool_alignment - 1));
    cursor = std::max(cursor, end);
  }
  if (cursor + need > hi) return nullptr;
  auto* p = reinterpret_cast<uint8_t*>(cursor);
  // The block must be opened before the two fills below can write to it.
  FAKE_UNPOISON(p, size + pool_canary);
  std::memset(p, fresh_pool_byte, size);
  std::memset(p + size, canary_byte, pool_canary);
  // With the sanitizer an overrun is trapped at the access itself; without it, the changed canary
  // shows up when the buffer is freed.
  FAKE_POISON(p + size, pool_canary);
  return p;
}

std::vector<fake_firmware::page_allocation> fake_firmware::page_allocations() const {
  std::vector<page_allocation> out;
  for (auto& [a, alloc] : pages_) out.push_back(alloc);
  return out;
}

std::vector<fake_firmware::pool_allocation> fake_firmware::pool_allocations() const {
  std::vector<pool_allocation> out;
  for (auto& [a, alloc] : pool_) out.push_back(alloc);
  return out;
}

std::optional<fake_firmware::pool_allocation> fake_firmware::pool_allocation_at(
    const void* p) const {
  // Matches the start of a buffer exactly; a pointer into its middle finds nothing.
  auto it = pool_.find(reinterpret_cast<uintptr_t>(p));
  if (it == pool_.end()) return std::nullopt;
  return it->second;
}

void* fake_firmware::firmware_copy(const void* data, size_t size, size_t align) {
  // Rounds up to align, which must be a power of two. Space is handed out in sequence and not
  // returned.
  uint32_t at = (firmware_next_ + align - 1) & ~uint32_t(align - 1);
  if (at + size > base_ + pool_area_size + firmware_area_size)
    throw std::runtime_error("fake firmware: firmware area full");
  firmware_next_ = at + static_cast<uint32_t>(size);
  void* p = reinterpret_cast<void*>(uintptr_t(at));
  // Skipped for size 0, where data may be null and memcpy must not be given it.
  if (size) std::memcpy(p, data, size);
  return p;
}

// ---------------------------------------------------------------- calls and faults

std::optional<EFI_STATUS> fake_firmware::enter(const char* service) {
  std::string name = service;
  // Once boot services are gone only runtime services remain (the console
  // belongs to boot services too).
  if (exited_ && name.rfind("RS.", 0) != 0) errors.push_back(name + " after ExitBootServices");
  // Recorded as a success for now; leave or the injection below sets the final status.
  calls_.push_back({name, EFI_SUCCESS, false});
  // Both counts start at 1: n numbers the calls of all services together, k those of this service
  // alone.
  unsigned n = static_cast<unsigned>(calls_.size());
  unsigned k = ++service_counts_[name];
  std::optional<EFI_STATUS> injected;
  if (fail_nth_ && fail_nth_->first == n) injected = fail_nth_->second;
  // Looked at second, so a fault set for the service wins over one set for the overall call
  // number.
  auto it = fail_service_.find(name);
  if (it != fail_service_.end()) {
    auto at = it->second.find(k);
    if (at != it->second.end()) injected = at->second;
  }
  // A caller that gets a status back usually returns at once without calling leave, so the record
  // is completed here.
  if (injected) {
    calls_.back().status = *injected;
    calls_.back().injected = true;
  }
  return injected;
}

EFI_STATUS fake_firmware::leave(EFI_STATUS status) {
  // Writes to the most recent record, so it belongs to the service that was entered last.
  calls_.back().status = status;
  return status;
}

std::vector<std::string> fake_firmware::call_names(bool with_console) const {
  std::vector<std::string> out;
  for (auto& c : calls_)
    if (with_console || c.service.rfind("Con", 0) != 0) out.push_back(c.service);
  return out;
}

// Holds a single fault; setting another replaces it.
void fake_firmware::fail_call(unsigned n, EFI_STATUS status) { fail_nth_ = {{n, status}}; }

void fake_firmware::fail_next(const std::string& service, EFI_STATUS status) {
  // After two calls of the service this selects the third; a service not yet called has count 0
  // and fails on its first.
  fail_service(service, service_counts_[service] + 1, status);
}

void fake_firmware::fail_service(const std::string& service, unsigned k, EFI_STATUS status) {
  // Several call numbers of one service can have faults at the same time.
  fail_service_[service][k] = status;
}

// ---------------------------------------------------------------- handles and protocols

EFI_HANDLE fake_firmware::new_handle() {
  // Numbers start at 1. The handle is the record's address, so handles_ must not move its
  // elements.
  handles_.push_back({static_cast<int>(handles_.size()) + 1});
  return &handles_.back();
}

void fake_firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  protocols_.push_back({handle, guid, interface});
}

void* fake_firmware::protocol(EFI_HANDLE handle, const EFI_GUID& guid) const {
  for (auto& r : protocols_)
    if (r.handle == handle && efi_guid_equal(r.guid, guid)) return r.interface;
  return nullptr;
}

std::vector<EFI_HANDLE> fake_firmware::handles_with(const EFI_GUID& guid) const {
  std::vector<EFI_HANDLE> out;
  // A handle with the protocol installed twice is listed once, at the place of its first
  // installation.
  for (auto& r : protocols_)
    if (efi_guid_equal(r.guid, guid) && std::find(out.begin(), out.end(), r.handle) == out.end())
      out.push_back(r.handle);
  return out;
}

// ---------------------------------------------------------------- configuration tables

void fake_firmware::set_configuration_table(const EFI_GUID& guid, void* table) {
  auto it = std::find_if(tables_.begin(), tables_.end(),
                         [&](auto& t) { return efi_guid_equal(t.VendorGuid, guid); });
  if (it != tables_.end()) {
    if (table)
      it->VendorTable = table;
    else
      tables_.erase(it);
  } else if (table) {
    tables_.push_back({guid, table});
  }
  // Adding an entry may move the array and removing one changes the count, so the system table is
  // updated after each change.
  refresh_configuration_table();
}

void* fake_firmware::configuration_table(const EFI_GUID& guid) const {
  for (auto& t : tables_)
    if (efi_guid_equal(t.VendorGuid, guid)) return t.VendorTable;
  return nullptr;
}

void fake_firmware::refresh_configuration_table() {
  system_table_.NumberOfTableEntries = tables_.size();
  // An empty list is shown as a null pointer, not as whatever data() returns for it.
  system_table_.ConfigurationTable = tables_.empty() ? nullptr : tables_.data();
}

// ---------------------------------------------------------------- variables, console, options

void fake_firmware::set_variable(const std::u16string& name, const EFI_GUID& guid,
                                 uint32_t attributes, bytes data) {
  // Builds the same key as the GetVariable service, so variables set by a test are found by the
  // code it runs.
  variables[{name, guid_text(guid)}] = {attributes, std::move(data)};
}

std::string fake_firmware::console_text() const {
  std::string out;
  for (auto& call : console_calls)
    for (size_t i = 0; i < call.size(); ++i) {
      uint32_t c = call[i];
      // Drops carriage returns, so "\r\n" reads as "\n" in expected text.
      if (c == u'\r') continue;
      // Joins a surrogate pair: d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. Each
      // call is decoded separately, so halves split between two calls are not joined.
      if (c >= 0xd800 && c < 0xdc00 && i + 1 < call.size() && (call[i + 1] & 0xfc00) == 0xdc00) {
        c = 0x10000 + ((c - 0xd800) << 10) + (call[i + 1] - 0xdc00);
        ++i;
      }
      append_utf8(out, c);
    }
  return out;
}

void fake_firmware::set_load_options(const std::u16string& options) {
  // The loaded image keeps just a pointer, so the text is stored in a member that outlives this
  // call.
  load_options_ = options;
  loaded_image_.LoadOptions = load_options_.empty() ? nullptr : load_options_.data();
  // The size is in bytes and leaves out the terminating NUL: three characters give 6.
  loaded_image_.LoadOptionsSize = static_cast<UINT32>(load_options_.size() * 2);
}

void fake_firmware::set_load_options_bytes(const bytes& raw) {
  // Takes the options as plain bytes, so odd lengths and data that is not text can be tested.
  // Whichever of the two setters ran last decides what the image sees.
  load_options_raw_ = raw;
  loaded_image_.LoadOptions = load_options_raw_.empty() ? nullptr : load_options_raw_.data();
  loaded_image_.LoadOptionsSize = static_cast<UINT32>(load_options_raw_.size());
}

}  // namespace boot_test
