// SPDX-License-Identifier: BSD-2-Clause
// UEFI definitions used by the boot stub, written for the 32-bit ARM
// bindings: EFIAPI is the ordinary AAPCS convention, pointers and UINTN are
// 32 bits, 64-bit fields are 8-byte aligned, enumerations are 32 bits.
//
// Host test builds use the same declarations with native pointers; there the
// fake firmware and the stub agree on the host's layout. The layout checks at
// the end of this file hold on 32-bit ARM (the image and the armhf tests).
#pragma once
#include <stddef.h>
#include <stdint.h>

#define EFIAPI

extern "C" {

// A whole byte, not a C++ bool: in the packed TCG2 capability record it takes offset 13, which
// puts MaxCommandSize at 14.
typedef uint8_t BOOLEAN;
typedef intptr_t INTN;
// Follows the pointer width: 4 bytes on 32-bit ARM, 8 on a 64-bit host. Structures that contain it
// or pointers change size with the build, so their offsets are checked for ARM alone.
typedef uintptr_t UINTN;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
typedef int64_t INT64;
typedef uint64_t UINT64;
typedef char CHAR8;
// A type of its own, so u"..." literals fit and a UINT16 array needs a cast. One unit is not
// always one character: code points from 0x10000 take a surrogate pair.
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID* EFI_HANDLE;
typedef VOID* EFI_EVENT;
typedef UINTN EFI_TPL;
// Stays 64 bits wide where pointers have 32, so an address can lie above 4 GiB and needs a range
// check before a cast to a pointer. Calls that return an address through EFI_PHYSICAL_ADDRESS*
// write 8 bytes; a pointer-sized variable there would be overrun.
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

// Enumerated types are 32-bit values in the UEFI bindings.
typedef UINT32 EFI_ALLOCATE_TYPE;
// These names are plain aliases of UINT32, so the compiler does not notice swapped arguments.
// AllocatePages(EfiLoaderData, AllocateAnyPages, ...) compiles and means AllocateAddress with
// EfiReservedMemoryType, because 2 and 0 are valid in both lists.
typedef UINT32 EFI_MEMORY_TYPE;
typedef UINT32 EFI_TIMER_DELAY;
typedef UINT32 EFI_LOCATE_SEARCH_TYPE;
typedef UINT32 EFI_RESET_TYPE;
typedef UINT32 EFI_GRAPHICS_PIXEL_FORMAT;
typedef UINT32 EFI_GRAPHICS_OUTPUT_BLT_OPERATION;
typedef UINT32 EFI_PCI_IO_PROTOCOL_WIDTH;
typedef UINT32 EFI_PCI_IO_PROTOCOL_OPERATION;
typedef UINT32 EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION;
typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;

// The fields add up to 16 bytes without padding (4 + 2 + 2 + 8) and need 4-byte alignment. The
// first three are numbers in native byte order while Data4 is a byte string, so in little-endian
// memory the bytes do not lie in the order of the GUID's text form.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};

// ---------------------------------------------------------------- statuses

constexpr EFI_STATUS EFI_ERROR_BIT = EFI_STATUS(1) << (sizeof(EFI_STATUS) * 8 - 1);
// n is the code without the top bit: efi_error_code(2) gives 0x80000002 with a 32-bit UINTN and
// 0x8000000000000002 with a 64-bit one. Compare a status with the named constants, not with
// literals.
constexpr EFI_STATUS efi_error_code(UINTN n) { return EFI_ERROR_BIT | n; }
// Looks at the top bit alone, so a warning (non-zero, top bit clear) is no error here, while a
// comparison with EFI_SUCCESS treats it as a failure.
constexpr bool efi_error(EFI_STATUS s) { return (s & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_code(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_code(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_code(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_code(4);
// Where a call has an in-out size, this status comes with the needed size written back. It is then
// the normal answer to a first, probing call.
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_code(5);
constexpr EFI_STATUS EFI_NOT_READY = efi_error_code(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_code(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_code(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_code(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_code(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_code(11);
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_code(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_code(13);
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_code(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_code(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_code(16);
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_code(17);
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_code(18);
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_code(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_code(20);
constexpr EFI_STATUS EFI_ABORTED = efi_error_code(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_code(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_code(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_code(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_code(26);
constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_code(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_code(28);
// The numbers jump from 28 to 31. They are fixed by the firmware interface, so the gap must stay.
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_code(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_code(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_code(33);

// ---------------------------------------------------------------- memory

constexpr UINT32 EFI_PAGE_SIZE = 4096;

// EFI_ALLOCATE_TYPE
constexpr EFI_ALLOCATE_TYPE AllocateAnyPages = 0;
// With this type the address variable given to AllocatePages is an input too: the highest address
// the block may use. It must be set before the call.
constexpr EFI_ALLOCATE_TYPE AllocateMaxAddress = 1;
// Here the input is the exact, page-aligned start, and the call fails when a page of the range is
// already taken.
constexpr EFI_ALLOCATE_TYPE AllocateAddress = 2;

// EFI_MEMORY_TYPE
constexpr EFI_MEMORY_TYPE EfiReservedMemoryType = 0;
constexpr EFI_MEMORY_TYPE EfiLoaderCode = 1;
// The exit from boot services does not free loader memory; the kernel decides when to reuse it.
// That lets cpu_state live in such a pool block and still be written after the exit.
constexpr EFI_MEMORY_TYPE EfiLoaderData = 2;
constexpr EFI_MEMORY_TYPE EfiBootServicesCode = 3;
// Boot services memory counts as free after ExitBootServices, unlike the two runtime types below.
// Data the kernel is to read later must be copied out of it or reserved.
constexpr EFI_MEMORY_TYPE EfiBootServicesData = 4;
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesCode = 5;
constexpr EFI_MEMORY_TYPE EfiRuntimeServicesData = 6;
constexpr EFI_MEMORY_TYPE EfiConventionalMemory = 7;
constexpr EFI_MEMORY_TYPE EfiUnusableMemory = 8;
constexpr EFI_MEMORY_TYPE EfiACPIReclaimMemory = 9;
constexpr EFI_MEMORY_TYPE EfiACPIMemoryNVS = 10;
constexpr EFI_MEMORY_TYPE EfiMemoryMappedIO = 11;
constexpr EFI_MEMORY_TYPE EfiMemoryMappedIOPortSpace = 12;
constexpr EFI_MEMORY_TYPE EfiPalCode = 13;
constexpr EFI_MEMORY_TYPE EfiPersistentMemory = 14;
// One above the last type named here, so it fits as the size of an array indexed by type. Firmware
// can report larger values, so a type from a memory map needs a bound check before it is used as
// an index.
constexpr EFI_MEMORY_TYPE EfiMaxMemoryType = 15;

// Memory descriptor attributes.
constexpr UINT64 EFI_MEMORY_UC = 0x1;
// The cache bits say which mappings a range can take, not how it is mapped now. Several may be set
// at once, and whoever maps the range picks one.
constexpr UINT64 EFI_MEMORY_WC = 0x2;
constexpr UINT64 EFI_MEMORY_WT = 0x4;
constexpr UINT64 EFI_MEMORY_WB = 0x8;
constexpr UINT64 EFI_MEMORY_UCE = 0x10;
constexpr UINT64 EFI_MEMORY_WP = 0x1000;
constexpr UINT64 EFI_MEMORY_RP = 0x2000;
constexpr UINT64 EFI_MEMORY_XP = 0x4000;
constexpr UINT64 EFI_MEMORY_NV = 0x8000;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x10000;
constexpr UINT64 EFI_MEMORY_RO = 0x20000;
constexpr UINT64 EFI_MEMORY_SP = 0x40000;
constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x80000;
constexpr UINT64 EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
// Bit 63, so it survives in 64-bit arithmetic only: a mask cut to UINT32 becomes 0 and no region
// would look like a runtime one. Regions with this bit keep serving the firmware after boot and
// need a mapping then.
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// Firmware may use a longer descriptor than this one, so walk a map by the descriptor_size it
// returned. With 48, entry 2 starts at byte 96; indexing an array of this 40-byte type would land
// at 80, inside entry 1.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  // Four bytes of padding after Type bring this field to offset 8, because 64-bit fields are
  // 8-byte aligned.
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counted in units of EFI_PAGE_SIZE, whatever page size the kernel uses. The end is
  // PhysicalStart + NumberOfPages * 4096 in 64-bit arithmetic: a start of 0x40000000 with 0x100
  // pages ends just before 0x40100000.
  UINT64 NumberOfPages;
  UINT64 Attribute;
};

// ---------------------------------------------------------------- tables

struct EFI_TABLE_HEADER {
  // The header fills 24 bytes, a multiple of 8, so in the system, boot services and runtime
  // services tables the first member after it sits at offset 24.
  UINT64 Signature;
  UINT32 Revision;
  // The length of the whole table, not of this header. The checksum covers that many bytes with
  // CRC32 itself taken as 0, so changing a pointer in a table leaves the stored sum stale.
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

// The text reads from the least significant byte up, as it lies in little-endian memory: 0x49,
// 0x42, 0x49 are "IBI".
constexpr UINT64 EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;    // "IBI SYST"
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;   // "BOOTSERV"
constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull; // "RUNTSERV"

// Named ahead because the tables below hold pointers to them, and a pointer needs just the name.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_BOOT_SERVICES;
struct EFI_RUNTIME_SERVICES;
struct EFI_DEVICE_PATH_PROTOCOL;

// The entries form a plain array without an end marker; its length is NumberOfTableEntries in the
// system table. An entry takes 20 bytes on ARM and 24 with 64-bit pointers.
struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  // The GUID alone says what this points to. No size travels with it, so a reader has to take any
  // length from the table's own fields.
  VOID* VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16* FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* ConIn;
  EFI_HANDLE ConsoleOutHandle;
  // Can be null on a machine without a console, which is why console_output_utf16 tests it before
  // the call.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* StdErr;
  EFI_RUNTIME_SERVICES* RuntimeServices;
  // Unusable once ExitBootServices has succeeded, whereas RuntimeServices stays. Code that runs
  // after the exit, such as record_exit_cpu_state, must not reach through it.
  EFI_BOOT_SERVICES* BootServices;
  // Count and array pointer belong together, and installing a table can change both.
  // configuration_table_by_guid takes them from the system table at each lookup; copies kept
  // across an installation could miss the new entry.
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE* ConfigurationTable;
};

// ---------------------------------------------------------------- boot services

// CreateEvent types and task priority levels.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
// Event types combine by OR: EVT_TIMER | EVT_NOTIFY_SIGNAL (0x80000200) is a timer that calls its
// notify function when it fires. The two notify kinds exclude each other.
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
constexpr EFI_TPL TPL_APPLICATION = 4;
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
// A higher number interrupts a lower one. Code raised to this level holds off timers and other
// events, so it must be brief.
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// EFI_TIMER_DELAY
constexpr EFI_TIMER_DELAY TimerCancel = 0;
constexpr EFI_TIMER_DELAY TimerPeriodic = 1;
// Fires once; TimerPeriodic repeats, and TimerCancel disregards the time.
constexpr EFI_TIMER_DELAY TimerRelative = 2;

// EFI_LOCATE_SEARCH_TYPE
constexpr EFI_LOCATE_SEARCH_TYPE AllHandles = 0;
constexpr EFI_LOCATE_SEARCH_TYPE ByRegisterNotify = 1;
// Here the protocol argument is the key and search_key is unused. ByRegisterNotify is the reverse,
// and AllHandles needs neither.
constexpr EFI_LOCATE_SEARCH_TYPE ByProtocol = 2;

// OpenProtocol attributes.
constexpr UINT32 EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
// Fetches the interface without a claim on it: no CloseProtocol is due, but the caller is not told
// when the interface goes away.
constexpr UINT32 EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;
// Asks for presence only: the answer is the status, and no interface pointer is handed out.
constexpr UINT32 EFI_OPEN_PROTOCOL_TEST_PROTOCOL = 0x04;

typedef VOID(EFIAPI* EFI_EVENT_NOTIFY)(EFI_EVENT event, VOID* context);

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

// A service is found by its slot, not by its name: a compiled call loads the pointer at a fixed
// offset. After the 24-byte header come 44 pointer-sized slots, 200 bytes in all on ARM. Adding,
// removing or moving one would make calls to the later slots run a different service, so unused
// ones are declared as well.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Task priority
  EFI_TPL(EFIAPI* RaiseTPL)(EFI_TPL new_tpl);
  // Takes the level that RaiseTPL returned. A path that leaves between the two calls without
  // restoring would keep events held off.
  VOID(EFIAPI* RestoreTPL)(EFI_TPL old_tpl);

  // Memory
  EFI_STATUS(EFIAPI* AllocatePages)(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
                                    UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  // The caller has to remember the page count, since the address alone does not tell it.
  EFI_STATUS(EFIAPI* FreePages)(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  // memory_map_size is in bytes: the buffer's size on entry, the map's on return. Allocating that
  // buffer can itself add descriptors, so it needs room for a few more than a probing call
  // reported. map_key stands for this state of the map and goes stale when the map changes, so
  // fetch the map last before ExitBootServices.
  EFI_STATUS(EFIAPI* GetMemoryMap)(UINTN* memory_map_size, EFI_MEMORY_DESCRIPTOR* memory_map,
                                   UINTN* map_key, UINTN* descriptor_size,
                                   UINT32* descriptor_version);
  // The block is not cleared: the exit fields of cpu_state have no meaning until
  // record_exit_cpu_state writes them. The result goes through the last argument, hence the casts
  // of typed pointers to VOID** at the callers.
  EFI_STATUS(EFIAPI* AllocatePool)(EFI_MEMORY_TYPE pool_type, UINTN size, VOID** buffer);
  EFI_STATUS(EFIAPI* FreePool)(VOID* buffer);

  // Events and timers
  EFI_STATUS(EFIAPI* CreateEvent)(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                                  VOID* notify_context, EFI_EVENT* event);
  // trigger_time counts units of 100 ns, so one second is 10,000,000.
  EFI_STATUS(EFIAPI* SetTimer)(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time);
  // Blocks until an event is signalled and puts its position in the array into *index. It works at
  // TPL_APPLICATION only and fails at a raised level.
  EFI_STATUS(EFIAPI* WaitForEvent)(UINTN number_of_events, EFI_EVENT* events, UINTN* index);
  EFI_STATUS(EFIAPI* SignalEvent)(EFI_EVENT event);
  EFI_STATUS(EFIAPI* CloseEvent)(EFI_EVENT event);
  // Does not block: EFI_NOT_READY means not signalled yet and is a normal answer in a polling
  // loop.
  EFI_STATUS(EFIAPI* CheckEvent)(EFI_EVENT event);

  // Protocol handlers
  EFI_STATUS(EFIAPI* InstallProtocolInterface)(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                               UINT32 interface_type, VOID* interface);
  EFI_STATUS(EFIAPI* ReinstallProtocolInterface)(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                 VOID* old_interface, VOID* new_interface);
  EFI_STATUS(EFIAPI* UninstallProtocolInterface)(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                 VOID* interface);
  EFI_STATUS(EFIAPI* HandleProtocol)(EFI_HANDLE handle, const EFI_GUID* protocol,
                                     VOID** interface);
  // Keeps the slot at offset 92. Without it RegisterProtocolNotify and the entries after it would
  // move down by 4 bytes on ARM.
  VOID* Reserved;
  EFI_STATUS(EFIAPI* RegisterProtocolNotify)(const EFI_GUID* protocol, EFI_EVENT event,
                                             VOID** registration);
  // buffer_size is in bytes both ways: on ARM, 12 means three handles. When the buffer is too
  // small the needed size comes back, so a first call can ask for it.
  EFI_STATUS(EFIAPI* LocateHandle)(EFI_LOCATE_SEARCH_TYPE search_type, const EFI_GUID* protocol,
                                   VOID* search_key, UINTN* buffer_size, EFI_HANDLE* buffer);
  // Moves *device_path forward to the part that the found device does not cover. Pass a copy of
  // the pointer if the start of the path is needed later.
  EFI_STATUS(EFIAPI* LocateDevicePath)(const EFI_GUID* protocol,
                                       EFI_DEVICE_PATH_PROTOCOL** device_path,
                                       EFI_HANDLE* device);
  // Stores the pointer, not a copy of the data, so a table meant for the kernel must outlive boot
  // services. A second call with the same GUID replaces the entry, and a null table removes it, as
  // check_processor_state does before it frees its record.
  EFI_STATUS(EFIAPI* InstallConfigurationTable)(const EFI_GUID* guid, VOID* table);

  // Images
  EFI_STATUS(EFIAPI* LoadImage)(BOOLEAN boot_policy, EFI_HANDLE parent_image_handle,
                                EFI_DEVICE_PATH_PROTOCOL* device_path, VOID* source_buffer,
                                UINTN source_size, EFI_HANDLE* image_handle);
  EFI_STATUS(EFIAPI* StartImage)(EFI_HANDLE image_handle, UINTN* exit_data_size,
                                 CHAR16** exit_data);
  EFI_STATUS(EFIAPI* Exit)(EFI_HANDLE image_handle, EFI_STATUS exit_status,
                           UINTN exit_data_size, CHAR16* exit_data);
  EFI_STATUS(EFIAPI* UnloadImage)(EFI_HANDLE image_handle);
  // Fails with EFI_INVALID_PARAMETER when the map has changed since map_key was obtained; fetch a
  // new map and call again. A failed call may already have shut down part of the firmware, so
  // restrict the retry to memory services. After success no boot service may be called, and
  // console output through ConOut ends as well.
  EFI_STATUS(EFIAPI* ExitBootServices)(EFI_HANDLE image_handle, UINTN map_key);

  // Miscellaneous
  EFI_STATUS(EFIAPI* GetNextMonotonicCount)(UINT64* count);
  EFI_STATUS(EFIAPI* Stall)(UINTN microseconds);
  // timeout is in seconds, unlike the microseconds of Stall, and 0 switches the watchdog off.
  EFI_STATUS(EFIAPI* SetWatchdogTimer)(UINTN timeout, UINT64 watchdog_code, UINTN data_size,
                                       CHAR16* watchdog_data);

  // Driver support
  EFI_STATUS(EFIAPI* ConnectController)(EFI_HANDLE controller, EFI_HANDLE* driver_image,
                                        EFI_DEVICE_PATH_PROTOCOL* remaining_device_path,
                                        BOOLEAN recursive);
  EFI_STATUS(EFIAPI* DisconnectController)(EFI_HANDLE controller, EFI_HANDLE driver_image,
                                           EFI_HANDLE child);

  // Open and close protocol
  EFI_STATUS(EFIAPI* OpenProtocol)(EFI_HANDLE handle, const EFI_GUID* protocol,
                                   VOID** interface, EFI_HANDLE agent, EFI_HANDLE controller,
                                   UINT32 attributes);
  EFI_STATUS(EFIAPI* CloseProtocol)(EFI_HANDLE handle, const EFI_GUID* protocol,
                                    EFI_HANDLE agent, EFI_HANDLE controller);
  // The entry array comes from the pool, so the caller owes a FreePool.
  EFI_STATUS(EFIAPI* OpenProtocolInformation)(EFI_HANDLE handle, const EFI_GUID* protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entries,
                                              UINTN* entry_count);

  // Library
  EFI_STATUS(EFIAPI* ProtocolsPerHandle)(EFI_HANDLE handle, EFI_GUID*** protocols,
                                         UINTN* protocol_count);
  // Allocates the array itself, and the caller releases it with FreePool. handle_count counts
  // handles, where LocateHandle counts bytes.
  EFI_STATUS(EFIAPI* LocateHandleBuffer)(EFI_LOCATE_SEARCH_TYPE search_type,
                                         const EFI_GUID* protocol, VOID* search_key,
                                         UINTN* handle_count, EFI_HANDLE** buffer);
  // Returns the first interface found, whichever device it belongs to. Where several devices may
  // offer the protocol, search the handles instead.
  EFI_STATUS(EFIAPI* LocateProtocol)(const EFI_GUID* protocol, VOID* registration,
                                     VOID** interface);
  // Variadic in the UEFI bindings; the stub never calls these two.
  VOID* InstallMultipleProtocolInterfaces;
  // These two data pointers keep the slots at 176 and 180 on ARM, so that CalculateCrc32 stays at
  // 184.
  VOID* UninstallMultipleProtocolInterfaces;

  // CRC and memory
  EFI_STATUS(EFIAPI* CalculateCrc32)(VOID* data, UINTN data_size, UINT32* crc32);
  // source is not const, so read-only data needs a cast.
  VOID(EFIAPI* CopyMem)(VOID* destination, VOID* source, UINTN length);
  // The size comes before the value, the reverse of memset. Both are integers, so a swap compiles:
  // SetMem(p, 0, 64) writes nothing.
  VOID(EFIAPI* SetMem)(VOID* buffer, UINTN size, UINT8 value);
  EFI_STATUS(EFIAPI* CreateEventEx)(UINT32 type, EFI_TPL notify_tpl, EFI_EVENT_NOTIFY notify,
                                    const VOID* notify_context, const EFI_GUID* event_group,
                                    EFI_EVENT* event);
};

// ---------------------------------------------------------------- runtime services

// Variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Requires EFI_VARIABLE_BOOTSERVICE_ACCESS as well. A variable that persists and stays readable
// after boot carries 0x1 | 0x2 | 0x4 = 0x7.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Written-out padding: the date and time fill bytes 0 to 6, this is byte 7, and Nanosecond
  // starts at 8. Pad2 likewise rounds the record up to 16 bytes.
  UINT8 Pad1;
  UINT32 Nanosecond;
  // Signed, because the distance from UTC, in minutes, goes both ways.
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};

struct EFI_TIME_CAPABILITIES {
  // Counts per second, so a larger value is finer; a clock that ticks in whole seconds has 1.
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};

// Fourteen slots follow the header, 80 bytes in all on ARM, under the same fixed-slot rule as the
// boot services. This table stays usable after the exit, but its functions run at their physical
// addresses until SetVirtualAddressMap has succeeded.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;

  // Time
  EFI_STATUS(EFIAPI* GetTime)(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities);
  EFI_STATUS(EFIAPI* SetTime)(EFI_TIME* time);
  EFI_STATUS(EFIAPI* GetWakeupTime)(BOOLEAN* enabled, BOOLEAN* pending, EFI_TIME* time);
  EFI_STATUS(EFIAPI* SetWakeupTime)(BOOLEAN enable, EFI_TIME* time);

  // Virtual memory
  EFI_STATUS(EFIAPI* SetVirtualAddressMap)(UINTN memory_map_size, UINTN descriptor_size,
                                           UINT32 descriptor_version,
                                           EFI_MEMORY_DESCRIPTOR* virtual_map);
  EFI_STATUS(EFIAPI* ConvertPointer)(UINTN debug_disposition, VOID** address);

  // Variables
  EFI_STATUS(EFIAPI* GetVariable)(const CHAR16* variable_name, const EFI_GUID* vendor_guid,
                                  UINT32* attributes, UINTN* data_size, VOID* data);
  // Works as an iterator: the name and GUID of the previous call go back in, an empty name starts
  // the walk and EFI_NOT_FOUND ends it. The size is in bytes and is overwritten by the call, so
  // set it to the buffer's size again each time.
  EFI_STATUS(EFIAPI* GetNextVariableName)(UINTN* variable_name_size, CHAR16* variable_name,
                                          EFI_GUID* vendor_guid);
  // A data_size of 0 deletes the variable, so an empty value cannot be stored this way. Rewriting
  // an existing variable needs the attributes it was created with.
  EFI_STATUS(EFIAPI* SetVariable)(const CHAR16* variable_name, const EFI_GUID* vendor_guid,
                                  UINT32 attributes, UINTN data_size, VOID* data);

  // Miscellaneous
  EFI_STATUS(EFIAPI* GetNextHighMonotonicCount)(UINT32* high_count);
  // Has no status, since control does not come back.
  VOID(EFIAPI* ResetSystem)(EFI_RESET_TYPE reset_type, EFI_STATUS reset_status,
                            UINTN data_size, VOID* reset_data);

  // Capsules and variable information
  VOID* UpdateCapsule;
  // With UpdateCapsule this holds the slots at 68 and 72 on ARM, which leaves QueryVariableInfo at
  // 76.
  VOID* QueryCapsuleCapabilities;
  EFI_STATUS(EFIAPI* QueryVariableInfo)(UINT32 attributes,
                                        UINT64* maximum_variable_storage_size,
                                        UINT64* remaining_variable_storage_size,
                                        UINT64* maximum_variable_size);
};

// ---------------------------------------------------------------- firmware properties

struct EFI_PROPERTIES_TABLE {
  UINT32 Version;
  UINT32 Length;
  UINT64 MemoryProtectionAttribute;
};
// When set, code and data of one runtime image can appear as separate regions. Code refers to its
// data by distance, so the regions must keep their relative offsets when they get virtual
// addresses.
constexpr UINT64 EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 0x1;

struct EFI_RT_PROPERTIES_TABLE {
  UINT16 Version;
  UINT16 Length;
  // One bit for each service that still works after the exit from boot services. Firmware without
  // this table makes no such restriction.
  UINT32 RuntimeServicesSupported;
};
constexpr UINT32 EFI_RT_SUPPORTED_GET_TIME = 0x0001;
constexpr UINT32 EFI_RT_SUPPORTED_SET_TIME = 0x0002;
constexpr UINT32 EFI_RT_SUPPORTED_GET_WAKEUP_TIME = 0x0004;
constexpr UINT32 EFI_RT_SUPPORTED_SET_WAKEUP_TIME = 0x0008;
constexpr UINT32 EFI_RT_SUPPORTED_GET_VARIABLE = 0x0010;
constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_VARIABLE_NAME = 0x0020;
constexpr UINT32 EFI_RT_SUPPORTED_SET_VARIABLE = 0x0040;
// Bits do not follow the slot order of EFI_RUNTIME_SERVICES: this service is the fifth slot but
// has bit 7, after the variable services. Test by name; do not derive a bit from an offset.
constexpr UINT32 EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x0080;
constexpr UINT32 EFI_RT_SUPPORTED_CONVERT_POINTER = 0x0100;
constexpr UINT32 EFI_RT_SUPPORTED_GET_NEXT_HIGH_MONOTONIC_COUNT = 0x0200;
constexpr UINT32 EFI_RT_SUPPORTED_RESET_SYSTEM = 0x0400;
constexpr UINT32 EFI_RT_SUPPORTED_UPDATE_CAPSULE = 0x0800;
constexpr UINT32 EFI_RT_SUPPORTED_QUERY_CAPSULE_CAPABILITIES = 0x1000;
constexpr UINT32 EFI_RT_SUPPORTED_QUERY_VARIABLE_INFO = 0x2000;
// Bits 0 to 13, one for each of the 14 services: (1 << 14) - 1.
constexpr UINT32 EFI_RT_SUPPORTED_ALL = 0x3fff;

// ---------------------------------------------------------------- device paths

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  // Two bytes, low one first, instead of a UINT16, because nodes follow each other without padding
  // and may start at an odd address. The value, Length[0] | Length[1] << 8, includes this 4-byte
  // header: {20, 0} for a VENDOR_DEVICE_PATH. A walk must stop at a value below 4, which cannot
  // lead to a next node.
  UINT8 Length[2];
};

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_VENDOR_DP = 0x03;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7f;
// Ends the whole path. Test type and subtype together, since an end node with another subtype only
// separates two paths.
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xff;

struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};

// ---------------------------------------------------------------- console

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  // Zero for a key without a character, such as an arrow key; ScanCode then identifies it.
  CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, BOOLEAN extended_verification);
  // Does not wait: without a pending key it returns EFI_NOT_READY.
  EFI_STATUS(EFIAPI* ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key);
  // An event to hand to WaitForEvent. It says that a key is there; ReadKeyStroke then takes it.
  EFI_EVENT WaitForKey;
};

struct SIMPLE_TEXT_OUTPUT_MODE {
  // A count, so the mode numbers run from 0 to MaxMode - 1.
  INT32 MaxMode;
  INT32 Mode;
  INT32 Attribute;
  INT32 CursorColumn;
  INT32 CursorRow;
  BOOLEAN CursorVisible;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN extended_verification);
  // The string must end in a 0 unit, which console_print_utf8 appends to each chunk. A line feed
  // alone moves down without going back to column 0, hence the carriage return added there.
  EFI_STATUS(EFIAPI* OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* string);
  EFI_STATUS(EFIAPI* TestString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* string);
  EFI_STATUS(EFIAPI* QueryMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode_number,
                                UINTN* columns, UINTN* rows);
  EFI_STATUS(EFIAPI* SetMode)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode_number);
  EFI_STATUS(EFIAPI* SetAttribute)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute);
  EFI_STATUS(EFIAPI* ClearScreen)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self);
  EFI_STATUS(EFIAPI* SetCursorPosition)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN column,
                                        UINTN row);
  EFI_STATUS(EFIAPI* EnableCursor)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, BOOLEAN visible);
  // Points to the firmware's own record, which follows the calls above; treat it as read-only. It
  // sits at 36 on ARM, after nine function pointers.
  SIMPLE_TEXT_OUTPUT_MODE* Mode;
};

// ---------------------------------------------------------------- loaded image

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  VOID* Reserved;
  // In bytes, not characters. command_line_from_load_options divides by sizeof(CHAR16), so 7 bytes
  // give 3 units and the odd byte is dropped.
  UINT32 LoadOptionsSize;
  // Can be null, and a 0 unit at the end is not guaranteed, so a reader must stop at
  // LoadOptionsSize.
  VOID* LoadOptions;
  VOID* ImageBase;
  // Being 64 bits wide, it leaves 4 bytes of padding after ImageBase on ARM and starts at 40, not
  // 36.
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  EFI_STATUS(EFIAPI* Unload)(EFI_HANDLE image_handle);
};

// ---------------------------------------------------------------- files

constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001ull;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002ull;
// Bit 63, to be combined with read and write: 0x8000000000000003.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

constexpr UINT64 EFI_FILE_READ_ONLY = 0x01;
constexpr UINT64 EFI_FILE_HIDDEN = 0x02;
constexpr UINT64 EFI_FILE_SYSTEM = 0x04;
constexpr UINT64 EFI_FILE_RESERVED = 0x08;
// Worth testing before a read: reading a directory yields EFI_FILE_INFO records, not file bytes.
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;
constexpr UINT64 EFI_FILE_ARCHIVE = 0x20;

struct EFI_FILE_IO_TOKEN {
  // A null event makes the call block. With an event, token and buffer must stay valid until it is
  // signalled.
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  VOID* Buffer;
};

struct EFI_FILE_PROTOCOL {
  // Being 64 bits wide, it puts Open at offset 8. The functions whose names end in Ex came with a
  // later revision, so check this value before calling them.
  UINT64 Revision;
  // file_name is looked up from self, or from the volume's root when it begins with a backslash.
  // Backslash is the separator, so a path written with '/' must be converted first.
  EFI_STATUS(EFIAPI* Open)(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** new_handle,
                           const CHAR16* file_name, UINT64 open_mode, UINT64 attributes);
  EFI_STATUS(EFIAPI* Close)(EFI_FILE_PROTOCOL* self);
  // Closes the handle even when the file could not be deleted. That case is a warning, which
  // efi_error does not report.
  EFI_STATUS(EFIAPI* Delete)(EFI_FILE_PROTOCOL* self);
  // *buffer_size is the number of bytes wanted on entry and read on return, so a loop must set it
  // anew each time. 0 on return with success means the end of the file.
  EFI_STATUS(EFIAPI* Read)(EFI_FILE_PROTOCOL* self, UINTN* buffer_size, VOID* buffer);
  EFI_STATUS(EFIAPI* Write)(EFI_FILE_PROTOCOL* self, UINTN* buffer_size, VOID* buffer);
  EFI_STATUS(EFIAPI* GetPosition)(EFI_FILE_PROTOCOL* self, UINT64* position);
  EFI_STATUS(EFIAPI* SetPosition)(EFI_FILE_PROTOCOL* self, UINT64 position);
  // The record's length depends on the file name, so probe with a small buffer and repeat with the
  // size that comes back.
  EFI_STATUS(EFIAPI* GetInfo)(EFI_FILE_PROTOCOL* self, const EFI_GUID* information_type,
                              UINTN* buffer_size, VOID* buffer);
  EFI_STATUS(EFIAPI* SetInfo)(EFI_FILE_PROTOCOL* self, const EFI_GUID* information_type,
                              UINTN buffer_size, VOID* buffer);
  EFI_STATUS(EFIAPI* Flush)(EFI_FILE_PROTOCOL* self);
  EFI_STATUS(EFIAPI* OpenEx)(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** new_handle,
                             const CHAR16* file_name, UINT64 open_mode, UINT64 attributes,
                             EFI_FILE_IO_TOKEN* token);
  EFI_STATUS(EFIAPI* ReadEx)(EFI_FILE_PROTOCOL* self, EFI_FILE_IO_TOKEN* token);
  EFI_STATUS(EFIAPI* WriteEx)(EFI_FILE_PROTOCOL* self, EFI_FILE_IO_TOKEN* token);
  EFI_STATUS(EFIAPI* FlushEx)(EFI_FILE_PROTOCOL* self, EFI_FILE_IO_TOKEN* token);
};

// Three sizes (24), three times (48) and Attribute (8) put FileName at 80. sizeof is 88 because of
// tail padding, so compute buffers from EFI_FILE_INFO_FIXED_SIZE: the name "abc" with its NUL
// needs 80 + 8 bytes.
struct EFI_FILE_INFO {
  UINT64 Size;
  // The bytes of content, as needed to load the file; PhysicalSize is the space it takes on the
  // volume. Check the value before narrowing it to a 32-bit UINTN.
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];  // NUL-terminated, as long as Size allows
};
// Size of the fixed part that precedes FileName.
constexpr UINT32 EFI_FILE_INFO_FIXED_SIZE = 80;

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  // The root it returns is an open file handle that the caller closes.
  EFI_STATUS(EFIAPI* OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root);
};

// ---------------------------------------------------------------- graphics output

constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelRedGreenBlueReserved8BitPerColor = 0;
// The names give the order of bytes in memory: blue comes first here, so a little-endian 32-bit
// pixel has red under the mask 0xff0000.
constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelBlueGreenRedReserved8BitPerColor = 1;
constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelBitMask = 2;
// No frame buffer can be addressed in this mode, so a kernel that draws directly cannot use it.
constexpr EFI_GRAPHICS_PIXEL_FORMAT PixelBltOnly = 3;

// Meaningful for PixelBitMask alone. The highest bit set in the four masks gives the pixel depth:
// 0xf800, 0x7e0, 0x1f and 0 make 16 bits.
struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // Can exceed HorizontalResolution, so rows must be stepped by this value. At 4 bytes per pixel,
  // 1376 pixels per line make a stride of 5504 bytes even if 1366 are visible.
  UINT32 PixelsPerScanLine;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  UINTN SizeOfInfo;
  // Can lie above 4 GiB, so keep both halves when passing it on. The four 32-bit fields before it
  // end at 16 on ARM, so no padding is needed.
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};

// Blue first whatever PixelFormat says: Blt converts between this form and the screen's own.
struct EFI_GRAPHICS_OUTPUT_BLT_PIXEL {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  // Describes a mode without switching to it. The info record is allocated for the caller, who
  // frees it with FreePool.
  EFI_STATUS(EFIAPI* QueryMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode_number,
                                UINTN* size_of_info, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  // Clears the screen and updates the record behind Mode, so read the frame buffer address after
  // this call, not before.
  EFI_STATUS(EFIAPI* SetMode)(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode_number);
  EFI_STATUS(EFIAPI* Blt)(EFI_GRAPHICS_OUTPUT_PROTOCOL* self,
                          EFI_GRAPHICS_OUTPUT_BLT_PIXEL* blt_buffer,
                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION blt_operation, UINTN source_x,
                          UINTN source_y, UINTN destination_x, UINTN destination_y,
                          UINTN width, UINTN height, UINTN delta);
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode;
};

// ---------------------------------------------------------------- random numbers

typedef EFI_GUID EFI_RNG_ALGORITHM;

struct EFI_RNG_PROTOCOL {
  EFI_STATUS(EFIAPI* GetInfo)(EFI_RNG_PROTOCOL* self, UINTN* algorithm_list_size,
                              EFI_RNG_ALGORITHM* algorithm_list);
  // A null algorithm selects the firmware's default. Algorithms are optional, so a request for a
  // named one can fail where the default works.
  EFI_STATUS(EFIAPI* GetRNG)(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                             UINTN value_length, UINT8* value);
};

// ---------------------------------------------------------------- TPM 2

constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x1;
// The formats are single bits, so the same values test SupportedEventLogs; GetEventLog takes one
// format at a time.
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x2;

constexpr UINT32 EV_NO_ACTION = 3;

typedef UINT32 EFI_TCG2_EVENT_ALGORITHM_BITMAP;
typedef UINT32 EFI_TCG2_EVENT_LOG_BITMAP;

// The TCG structures are byte packed.
#pragma pack(push, 1)
struct EFI_TCG2_VERSION {
  UINT8 Major;
  UINT8 Minor;
};

// Packed, HashAlgorithmBitmap starts at offset 5 and the record has 30 bytes; natural alignment
// would move it to 8. Take members by value, since a pointer to one may be misaligned.
struct EFI_TCG2_BOOT_SERVICE_CAPABILITY {
  // An input as well: set it to the record's size before GetCapability, so that the firmware knows
  // how much it may fill.
  UINT8 Size;
  EFI_TCG2_VERSION StructureVersion;
  EFI_TCG2_VERSION ProtocolVersion;
  EFI_TCG2_EVENT_ALGORITHM_BITMAP HashAlgorithmBitmap;
  EFI_TCG2_EVENT_LOG_BITMAP SupportedEventLogs;
  // The protocol can be present without a TPM, so finding the interface is not enough.
  BOOLEAN TPMPresentFlag;
  UINT16 MaxCommandSize;
  UINT16 MaxResponseSize;
  UINT32 ManufacturerID;
  UINT32 NumberOfPcrBanks;
  EFI_TCG2_EVENT_ALGORITHM_BITMAP ActivePcrBanks;
};

struct EFI_TCG2_EVENT_HEADER {
  // Size of this header alone: 4 + 2 + 4 + 4 = 14 bytes, packed.
  UINT32 HeaderSize;
  UINT16 HeaderVersion;
  UINT32 PCRIndex;
  UINT32 EventType;
};

struct EFI_TCG2_EVENT {
  // Size of the whole event. Event[1] only marks where the data begins, so the fixed part is 4 +
  // 14 = 18 bytes and 8 bytes of data give 26; sizeof would count one byte too many.
  UINT32 Size;
  EFI_TCG2_EVENT_HEADER Header;
  UINT8 Event[1];
};

// TCG 1.2 event (SHA-1 digest): also the first event of a crypto-agile log.
struct TCG_PCR_EVENT {
  UINT32 PCRIndex;
  UINT32 EventType;
  UINT8 Digest[20];
  // Bytes of data from Event on. The next record in a TCG 1.2 log starts 32 + EventSize bytes
  // after this one: 48 bytes on for 16 bytes of data.
  UINT32 EventSize;
  UINT8 Event[1];
};
#pragma pack(pop)
// Not sizeof(TCG_PCR_EVENT), which is 33 because of the placeholder byte in Event.
constexpr UINT32 TCG_PCR_EVENT_FIXED_SIZE = 32;

struct EFI_TCG2_FINAL_EVENTS_TABLE {
  UINT64 Version;
  // A count of events, not bytes. The events differ in length, so the end is found only by walking
  // them.
  UINT64 NumberOfEvents;
  // crypto-agile events follow, back to back
};
constexpr UINT32 EFI_TCG2_FINAL_EVENTS_TABLE_FIXED_SIZE = 16;

struct EFI_TCG2_PROTOCOL {
  EFI_STATUS(EFIAPI* GetCapability)(EFI_TCG2_PROTOCOL* self,
                                    EFI_TCG2_BOOT_SERVICE_CAPABILITY* capability);
  // *last_entry is the start of the last event, not the end of the log. The log's length is
  // therefore last_entry - location plus that event's own size.
  EFI_STATUS(EFIAPI* GetEventLog)(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                  EFI_PHYSICAL_ADDRESS* location,
                                  EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated);
  EFI_STATUS(EFIAPI* HashLogExtendEvent)(EFI_TCG2_PROTOCOL* self, UINT64 flags,
                                         EFI_PHYSICAL_ADDRESS data_to_hash, UINT64 data_len,
                                         EFI_TCG2_EVENT* event);
  EFI_STATUS(EFIAPI* SubmitCommand)(EFI_TCG2_PROTOCOL* self, UINT32 input_size,
                                    UINT8* input, UINT32 output_size, UINT8* output);
  EFI_STATUS(EFIAPI* GetActivePcrBanks)(EFI_TCG2_PROTOCOL* self, UINT32* active_pcr_banks);
  EFI_STATUS(EFIAPI* SetActivePcrBanks)(EFI_TCG2_PROTOCOL* self, UINT32 active_pcr_banks);
  EFI_STATUS(EFIAPI* GetResultOfSetActivePcrBanks)(EFI_TCG2_PROTOCOL* self,
                                                   UINT32* operation_present, UINT32* response);
};

// ---------------------------------------------------------------- load file 2

struct EFI_LOAD_FILE2_PROTOCOL {
  // A call without a buffer returns EFI_BUFFER_TOO_SMALL and the file's size; a second call with
  // that much memory loads it.
  EFI_STATUS(EFIAPI* LoadFile)(EFI_LOAD_FILE2_PROTOCOL* self, EFI_DEVICE_PATH_PROTOCOL* file_path,
                               BOOLEAN boot_policy, UINTN* buffer_size, VOID* buffer);
};

// ---------------------------------------------------------------- PCI I/O

constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint8 = 0;
constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint16 = 1;
// An element has 1 << width bytes, so the value 2 stands for 4. Access counts are in elements: a
// count of 2 here moves 8 bytes.
constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint32 = 2;
constexpr EFI_PCI_IO_PROTOCOL_WIDTH EfiPciIoWidthUint64 = 3;

constexpr EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION EfiPciIoAttributeOperationGet = 0;
// Replaces the whole attribute set, whereas Enable and Disable change just the bits passed. Get
// and Supported answer through result.
constexpr EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION EfiPciIoAttributeOperationSet = 1;
constexpr EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION EfiPciIoAttributeOperationEnable = 2;
constexpr EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION EfiPciIoAttributeOperationDisable = 3;
constexpr EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION EfiPciIoAttributeOperationSupported = 4;

// Lets the device access memory by itself. Disabling it for a device stops its DMA, which would
// otherwise go on into memory the kernel reuses.
constexpr UINT64 EFI_PCI_IO_ATTRIBUTE_BUS_MASTER = 0x0400;

struct EFI_PCI_IO_PROTOCOL;

typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_POLL_IO_MEM)(
    EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT8 bar_index, UINT64 offset,
    UINT64 mask, UINT64 value, UINT64 delay, UINT64* result);
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_IO_MEM)(EFI_PCI_IO_PROTOCOL* self,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH width,
                                                       UINT8 bar_index, UINT64 offset,
                                                       UINTN count, VOID* buffer);
// Has no BAR index, unlike the memory and port form above: offset counts from the start of
// configuration space.
typedef EFI_STATUS(EFIAPI* EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL* self,
                                                       EFI_PCI_IO_PROTOCOL_WIDTH width,
                                                       UINT32 offset, UINTN count,
                                                       VOID* buffer);

struct EFI_PCI_IO_PROTOCOL_ACCESS {
  EFI_PCI_IO_PROTOCOL_IO_MEM Read;
  EFI_PCI_IO_PROTOCOL_IO_MEM Write;
};

struct EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS {
  EFI_PCI_IO_PROTOCOL_CONFIG Read;
  EFI_PCI_IO_PROTOCOL_CONFIG Write;
};

// The three access members are pairs of pointers embedded by value, so Mem, Io and Pci take 8
// bytes each on ARM and Pci begins at 24. Turning a pair into a pointer would shift the slots
// after it.
struct EFI_PCI_IO_PROTOCOL {
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollMem;
  EFI_PCI_IO_PROTOCOL_POLL_IO_MEM PollIo;
  EFI_PCI_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS Pci;
  EFI_STATUS(EFIAPI* CopyMem)(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_WIDTH width,
                              UINT8 dest_bar_index, UINT64 dest_offset, UINT8 src_bar_index,
                              UINT64 src_offset, UINTN count);
  // *number_of_bytes is also an output and can come back smaller than asked, so a long transfer
  // may need several mappings. Each mapping is ended with Unmap.
  EFI_STATUS(EFIAPI* Map)(EFI_PCI_IO_PROTOCOL* self, EFI_PCI_IO_PROTOCOL_OPERATION operation,
                          VOID* host_address, UINTN* number_of_bytes,
                          EFI_PHYSICAL_ADDRESS* device_address, VOID** mapping);
  EFI_STATUS(EFIAPI* Unmap)(EFI_PCI_IO_PROTOCOL* self, VOID* mapping);
  EFI_STATUS(EFIAPI* AllocateBuffer)(EFI_PCI_IO_PROTOCOL* self, EFI_ALLOCATE_TYPE type,
                                     EFI_MEMORY_TYPE memory_type, UINTN pages,
                                     VOID** host_address, UINT64 attributes);
  EFI_STATUS(EFIAPI* FreeBuffer)(EFI_PCI_IO_PROTOCOL* self, UINTN pages, VOID* host_address);
  EFI_STATUS(EFIAPI* Flush)(EFI_PCI_IO_PROTOCOL* self);
  EFI_STATUS(EFIAPI* GetLocation)(EFI_PCI_IO_PROTOCOL* self, UINTN* segment_number,
                                  UINTN* bus_number, UINTN* device_number,
                                  UINTN* function_number);
  EFI_STATUS(EFIAPI* Attributes)(EFI_PCI_IO_PROTOCOL* self,
                                 EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
                                 UINT64 attributes, UINT64* result);
  EFI_STATUS(EFIAPI* GetBarAttributes)(EFI_PCI_IO_PROTOCOL* self, UINT8 bar_index,
                                       UINT64* supports, VOID** resources);
  EFI_STATUS(EFIAPI* SetBarAttributes)(EFI_PCI_IO_PROTOCOL* self, UINT64 attributes,
                                       UINT8 bar_index, UINT64* offset, UINT64* length);
  // Ten pointers after Pci end at 72 on ARM, already a multiple of 8. RomImage follows at 80, and
  // 4 bytes of tail padding make 88.
  UINT64 RomSize;
  VOID* RomImage;
};

// ---------------------------------------------------------------- GUIDs
// Internal linkage on purpose: a shared (inline) definition would be reached
// through the global offset table, which the stub must not use.

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// Differs from EFI_DEVICE_PATH_PROTOCOL_GUID in the last digit of Data1 only. This one names a
// kind of information for GetInfo, not a protocol.
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
constexpr EFI_GUID EFI_CONSOLE_OUT_DEVICE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
constexpr EFI_GUID EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID = {
    0x387477c1, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// Again one digit apart from the GUID above it, which belongs to the input side.
constexpr EFI_GUID EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID = {
    0x387477c2, 0x69c7, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};
// Names an algorithm for GetRNG, not a protocol; no handle carries it.
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};
constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};
constexpr EFI_GUID EFI_PCI_IO_PROTOCOL_GUID = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};
constexpr EFI_GUID SHIM_LOCK_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};
// Names an entry in the configuration table, so it goes to configuration_table_by_guid and not to
// LocateProtocol.
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};

// Tables and media paths the kernel and its boot components agree on.
constexpr EFI_GUID KALVO_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};
constexpr EFI_GUID memreserve_table_guid = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
constexpr EFI_GUID random_seed_table_guid = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};
constexpr EFI_GUID tpm_event_log_table_guid = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

}  // extern "C"

// Byte-wise GUID comparison (all 16 bytes).
constexpr bool efi_guid_equal(const EFI_GUID& a, const EFI_GUID& b) {
  // Data1 usually differs between unrelated GUIDs, so most comparisons end here. Field by field
  // covers the full 16 bytes because the structure has no padding.
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// ---------------------------------------------------------------- layout checks

static_assert(sizeof(EFI_GUID) == 16);
// The checks up to the ARM block concern layouts without pointers or UINTN, so they also hold on a
// 64-bit host and are compiled there.
static_assert(sizeof(EFI_TABLE_HEADER) == 24);
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24);
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32);
static_assert(sizeof(EFI_TIME) == 16);
static_assert(offsetof(EFI_FILE_INFO, FileName) == EFI_FILE_INFO_FIXED_SIZE);
static_assert(sizeof(EFI_PROPERTIES_TABLE) == 16);
static_assert(offsetof(EFI_PROPERTIES_TABLE, MemoryProtectionAttribute) == 8);
static_assert(offsetof(EFI_RT_PROPERTIES_TABLE, RuntimeServicesSupported) == 4);
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4);
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20);
static_assert(sizeof(EFI_TCG2_BOOT_SERVICE_CAPABILITY) == 30);
static_assert(offsetof(TCG_PCR_EVENT, EventSize) == 28);
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);
static_assert(sizeof(EFI_INPUT_KEY) == 4);

#if defined(__arm__)
// 32-bit ARM: UINTN and pointers are 4 bytes, UINT64 is 8-byte aligned.
static_assert(sizeof(UINTN) == 4 && sizeof(VOID*) == 4);
// Shows the error bit at bit 31; with a 64-bit UINTN it would be bit 63 and these literals would
// not match.
static_assert(EFI_LOAD_ERROR == 0x80000001u);
static_assert(EFI_INVALID_PARAMETER == 0x80000002u);
static_assert(EFI_BUFFER_TOO_SMALL == 0x80000005u);
static_assert(EFI_OUT_OF_RESOURCES == 0x80000009u);

static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 24);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 36);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 44);
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 56);
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 60);
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 64);
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 68);
static_assert(sizeof(EFI_SYSTEM_TABLE) == 72);
// 16 bytes of GUID and a 4-byte pointer. If EFI_GUID were given 8-byte alignment, this would
// become 24 and the table array would be read with the wrong stride.
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20);

static_assert(offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32);
static_assert(offsetof(EFI_BOOT_SERVICES, GetMemoryMap) == 40);
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44);
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 48);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52);
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 68);
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 100);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateDevicePath) == 104);
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 108);
// 24 + 26 * 4: twenty-six slots precede this one. A failed check here with the earlier ones intact
// points to a slot between InstallConfigurationTable and this entry.
static_assert(offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128);
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 136);
static_assert(offsetof(EFI_BOOT_SERVICES, DisconnectController) == 148);
static_assert(offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 152);
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172);
static_assert(offsetof(EFI_BOOT_SERVICES, CalculateCrc32) == 184);
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196);
static_assert(sizeof(EFI_BOOT_SERVICES) == 200);

static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40);
static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48);
static_assert(offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56);
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64);
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80);

static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4);
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 36);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == 8);

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 12);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 24);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 28);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 32);
// Confirms the 4 bytes of padding before the 64-bit size.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 40);
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == 56);

static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 12);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 20);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 36);

static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, Info) == 8);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, SizeOfInfo) == 12);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 16);
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 24);

static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 4);
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(offsetof(EFI_LOAD_FILE2_PROTOCOL, LoadFile) == 0);

static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Pci) == 24);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 56);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, Attributes) == 60);
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, RomSize) == 72);
// Includes the tail padding after RomImage, which ends at 84.
static_assert(sizeof(EFI_PCI_IO_PROTOCOL) == 88);
#endif
