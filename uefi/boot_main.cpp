// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/boot_main.h"

#include <libfdt.h>
#include <string.h>

#include "uefi/command_line.h"
#include "uefi/console.h"
#include "uefi/cpu_state.h"
#include "uefi/final_tree.h"
#include "uefi/firmware_tree.h"
#include "uefi/framebuffer_info.h"
#include "uefi/graphics_mode.h"
#include "uefi/initrd.h"
#include "uefi/kernel_placement.h"
#include "uefi/memory.h"
#include "uefi/option_files.h"
#include "uefi/options.h"
#include "uefi/random_seed.h"
#include "uefi/secure_boot.h"
#include "uefi/startup_entry.h"
#include "uefi/system_table.h"
#include "uefi/tpm_event_log.h"

uint64_t runtime_virtual_base = 0x20000000;
uint8_t runtime_identity_mapped = 0;

namespace {

// Must stay a power of two, because load_initrd builds its rounding mask by subtracting one.
constexpr uint32_t initrd_base_alignment = 0x400000;
constexpr uint32_t initrd_window = 0x20000000;
constexpr uint32_t no_limit = 0xffffffff;

// Records who owns the tree at fdt_addr: pages holding a tree from files are freed on failure,
// while the firmware's tree is left alone.
enum class tree_source { none, files, firmware };

// The flow's working values; everything it must release on failure.
struct boot_values {
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image;
  char* cmdline;
  int32_t cmdline_size;
  framebuffer_info_record* fb_info;
  uint32_t image_addr, image_size;
  uint32_t reserve_addr, reserve_size;
  uint32_t fdt_addr, fdt_size;
  tree_source source;
  uint32_t initrd_addr, initrd_size;
  uint32_t initrd_allocated;  // what its pages were taken for, at least initrd_size
  uint32_t new_fdt_addr;
};

// How far the flow got: each stage holds what the one before it holds and
// more, in the order the flow takes it.
enum class stage { command_line, framebuffer, kernel, tree_and_initrd };

// Releases what the flow holds at the stage it reached, the last taken
// first, and passes the failure's status on. Configuration tables already
// installed stay, but for the framebuffer description.
EFI_STATUS unwind(const boot_values& v, stage reached, EFI_STATUS status) {
  if (reached >= stage::tree_and_initrd) {
    free_covering_pages(v.initrd_allocated, v.initrd_addr);
    // The firmware's tree is not ours; the new one its builder releases.
    if (v.source == tree_source::files) free_covering_pages(v.fdt_size, v.fdt_addr);
  }
  if (reached >= stage::kernel) {
    free_covering_pages(v.image_size, v.image_addr);
    free_covering_pages(v.reserve_size, v.reserve_addr);
  }
  if (reached >= stage::framebuffer) remove_framebuffer_info_table(v.fb_info);
  boot_services()->FreePool(v.cmdline);
  return status;
}

// Silent: without a usable graphics output there is no description.
void prepare_framebuffer(boot_values& v) {
  UINTN size = 0;
  // A null buffer of size 0 only asks how much room the handles need. EFI_BUFFER_TOO_SMALL
  // therefore means that at least one graphics output exists, and size now holds the bytes for the
  // handle list, for example 2 * sizeof(EFI_HANDLE) for two outputs.
  EFI_STATUS status = boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                                    nullptr, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return;
  v.fb_info = create_framebuffer_info_table();
  if (v.fb_info == nullptr) return;
  if (configure_framebuffer(v.fb_info, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
    remove_framebuffer_info_table(v.fb_info);
    // Cleared so that a later failure path does not pass the removed table on again.
    v.fb_info = nullptr;
  }
}

// "dtb=" files when Secure Boot is off, else the firmware's tree, else none.
EFI_STATUS choose_device_tree(boot_values& v) {
  // Any result other than secure_boot_disabled keeps files named on the command line from being
  // loaded.
  if (determine_secure_boot_state() == secure_boot_disabled) {
    EFI_STATUS status =
        load_option_files(v.loaded_image, u"dtb=", 8, no_limit, &v.fdt_addr, &v.fdt_size);
    if (status != EFI_SUCCESS) {
      print_message(MESSAGE_ERROR "ERROR: Failed to load device tree!\n");
      return status;
    }
  } else if (strstr(v.cmdline, "dtb=") != nullptr) {
    // Not fatal: the firmware's tree or an empty one is used instead.
    print_message(MESSAGE_ERROR "ERROR: Ignoring DTB from command line.\n");
  }

  if (v.fdt_addr != 0) {
    print_message(MESSAGE_INFO "Using DTB from command line\n");
    v.source = tree_source::files;
    return EFI_SUCCESS;
  }
  // Reached with success but no address from the files, so source stays none unless the firmware
  // supplies a tree.
  v.fdt_addr = dtb_from_config_table(&v.fdt_size);
  if (v.fdt_addr != 0) {
    print_message(MESSAGE_INFO "Using DTB from configuration table\n");
    v.source = tree_source::firmware;
  } else {
    print_message(MESSAGE_INFO "Generating empty DTB\n");
  }
  return EFI_SUCCESS;
}

void load_initrd(boot_values& v) {
  if (opt_noinitrd) return;
  const uint32_t limit = (v.image_addr & ~(initrd_base_alignment - 1)) + initrd_window;
  if (initrd_via_load_file2(&v.initrd_addr, &v.initrd_size, limit, &v.initrd_allocated) != EFI_SUCCESS)
    print_message(MESSAGE_ERROR "ERROR: Failed to load initrd!\n");
}

void read_properties_tables() {
  auto* properties =
      static_cast<EFI_PROPERTIES_TABLE*>(configuration_table_by_guid(EFI_PROPERTIES_TABLE_GUID));
  runtime_identity_mapped =
      properties ? (properties->MemoryProtectionAttribute &
                    EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA)
                 : 0;

  auto* rt_properties = static_cast<EFI_RT_PROPERTIES_TABLE*>(
      configuration_table_by_guid(EFI_RT_PROPERTIES_TABLE_GUID));
  // Without the table every runtime service counts as supported.
  const uint32_t supported =
      rt_properties ? rt_properties->RuntimeServicesSupported & EFI_RT_SUPPORTED_ALL
                    : EFI_RT_SUPPORTED_ALL;
  // Only ever turns the option on; a value already set is kept when the service is supported.
  if (!(supported & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP)) opt_novamap = 1;
}

void install_memreserve_table() {
  EFI_BOOT_SERVICES* bs = boot_services();
  memreserve_header* record = nullptr;
  if (bs->AllocatePool(EfiLoaderData, sizeof(memreserve_header),
                       reinterpret_cast<void**>(&record)) != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  // Pool memory arrives with undefined contents, so the header is cleared before it is published.
  memset(record, 0, sizeof(*record));
  if (bs->InstallConfigurationTable(&memreserve_table_guid, record) != EFI_SUCCESS)
    print_message(MESSAGE_ERROR "ERROR: Failed to install memreserve config table!\n");
}

}  // namespace

EFI_STATUS uefi_boot_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  saved_system_table = system_table;
  if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;
  correct_offset_table();

  EFI_STATUS status = check_processor_state();
  if (status != EFI_SUCCESS) return status;

  boot_values v;
  memset(&v, 0, sizeof(v));
  v.source = tree_source::none;
  status = boot_services()->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                           reinterpret_cast<void**>(&v.loaded_image));
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }

  v.cmdline = command_line_from_load_options(v.loaded_image, &v.cmdline_size);
  if (v.cmdline == nullptr) {
    print_message(MESSAGE_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }
  status = read_stub_options(v.cmdline);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to parse options\n");
    return unwind(v, stage::command_line, status);
  }

  print_message(MESSAGE_INFO "Booting Kalvo Kernel...\n");
  prepare_framebuffer(v);

  status = choose_kernel_placement(&v.image_addr, &v.image_size, &v.reserve_addr, &v.reserve_size);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to relocate kernel\n");
    return unwind(v, stage::framebuffer, status);
  }

  install_tpm_event_log_table();
  status = choose_device_tree(v);
  if (status != EFI_SUCCESS) return unwind(v, stage::kernel, status);

  load_initrd(v);
  install_random_seed_table();
  read_properties_tables();
  install_memreserve_table();

  status = build_final_tree_and_exit(image, &v.new_fdt_addr, v.initrd_addr, v.initrd_size,
                                     v.cmdline, v.fdt_addr, v.fdt_size);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to update FDT and exit boot services\n");
    return unwind(v, stage::tree_and_initrd, status);
  }

  // Boot services are gone: no firmware call from here on.
  record_exit_cpu_state();
  const uint32_t tree_size = fdt_totalsize(physical_pointer(v.new_fdt_addr));
  uefi_startup_entry(v.image_addr, v.new_fdt_addr, tree_size);
}
