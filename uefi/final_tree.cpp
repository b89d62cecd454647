// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/final_tree.h"

#include <libfdt.h>
#include <string.h>

#include "runtime/tree_structure_walk.h"
#include "uefi/boot_main.h"
#include "uefi/pci_dma.h"
#include "uefi/console.h"
#include "uefi/options.h"
#include "uefi/system_table.h"

namespace {

constexpr uint32_t address_cells = 2;
constexpr uint32_t size_cells = 2;
// The placeholder widths must match the values written later, because an in-place write cannot
// change a property's length.
constexpr uint32_t placeholder32 = 0xffffffff;
constexpr uint64_t placeholder64 = 0xffffffffffffffffull;

// Both alignments must stay powers of two, since they are turned into masks by subtracting one.
constexpr uint64_t runtime_2m_alignment = 0x200000;
constexpr uint64_t runtime_64k_alignment = 0x10000;

// Big-endian numbers as properties: created or replaced, or overwritten in
// place (same length) for the placeholders.
enum class write_mode { set, in_place };

int write_property(void* fdt, int node, const char* name, const void* value, int length,
                   write_mode mode) {
  return mode == write_mode::set ? fdt_setprop(fdt, node, name, value, length)
                                 : fdt_setprop_inplace(fdt, node, name, value, length);
}

int set_u32(void* fdt, int node, const char* name, uint32_t value,
            write_mode mode = write_mode::set) {
  fdt32_t be = cpu_to_fdt32(value);
  return write_property(fdt, node, name, &be, sizeof(be), mode);
}

int set_u64(void* fdt, int node, const char* name, uint64_t value,
            write_mode mode = write_mode::set) {
  fdt64_t be = cpu_to_fdt64(value);
  return write_property(fdt, node, name, &be, sizeof(be), mode);
}

// The old tree copied into the new buffer, or an empty tree there.
bool open_or_create_tree(void* fdt, uint32_t old_fdt, uint32_t old_size) {
  if (old_fdt == 0) {
    if (fdt_create_empty_tree(fdt, final_tree_size) != 0) return false;
    int root = fdt_path_offset(fdt, "/");
    set_u32(fdt, root, "#address-cells", address_cells);
    set_u32(fdt, root, "#size-cells", size_cells);
    return true;
  }
  const void* old = physical_pointer(old_fdt);
  const bool header_valid = fdt_check_header(old) == 0;
  if (header_valid && old_size != 0 && old_size < fdt_totalsize(old)) {
    print_message(MESSAGE_ERROR "ERROR: Truncated device tree! foo!\n");
    return false;
  }
  // A structure block that libfdt cannot walk to its end is an invalid tree
  // too. The walk reads up to totalsize, so it comes after the size test.
  if (!header_valid || !tree_structure_walkable(old)) {
    print_message(MESSAGE_ERROR "ERROR: Device Tree header not valid!\n");
    return false;
  }
  return fdt_open_into(old, fdt, final_tree_size) == 0;
}

void delete_memory_reservations(void* fdt) {
  // Goes from last to first because deleting an entry moves the later ones down. A negative error
  // count simply runs no iterations.
  for (int i = fdt_num_mem_rsv(fdt) - 1; i >= 0; --i) fdt_del_mem_rsv(fdt, i);
}

// "/chosen" with the command line, the initrd, the system table and the
// memory-map placeholders.
bool write_chosen(void* fdt, const char* cmdline, uint64_t initrd_addr, uint64_t initrd_size) {
  int node = fdt_subnode_offset(fdt, 0, "chosen");
  if (node < 0) node = fdt_add_subnode(fdt, 0, "chosen");
  if (node < 0) return false;

  // The length includes the terminating zero. An empty command line leaves any bootargs of the old
  // tree in place.
  if (cmdline[0] != '\0' &&
      fdt_setprop(fdt, node, "bootargs", cmdline, static_cast<int>(strlen(cmdline) + 1)) != 0)
    return false;
  // The end is exclusive: a start of 0x8000000 and a size of 0x1000 give an end of 0x8001000.
  if (initrd_size != 0) {
    if (set_u64(fdt, node, "kalvo,initrd-start", initrd_addr) != 0) return false;
    if (set_u64(fdt, node, "kalvo,initrd-end", initrd_addr + initrd_size) != 0) return false;
  }

  node = fdt_subnode_offset(fdt, 0, "chosen");
  const uint64_t system_table = reinterpret_cast<uintptr_t>(saved_system_table);
  // The four memory-map properties must exist before the tree is packed, as they are only
  // overwritten afterwards.
  return set_u64(fdt, node, "kalvo,uefi-system-table", system_table) == 0 &&
         set_u64(fdt, node, "kalvo,uefi-mmap-start", placeholder64) == 0 &&
         set_u32(fdt, node, "kalvo,uefi-mmap-size", placeholder32) == 0 &&
         set_u32(fdt, node, "kalvo,uefi-mmap-desc-size", placeholder32) == 0 &&
         set_u32(fdt, node, "kalvo,uefi-mmap-desc-ver", placeholder32) == 0;
}

bool construct_tree(void* fdt, const char* cmdline, uint64_t initrd_addr, uint64_t initrd_size,
                    uint32_t old_fdt, uint32_t old_size) {
  if (!open_or_create_tree(fdt, old_fdt, old_size)) return false;
  delete_memory_reservations(fdt);
  return write_chosen(fdt, cmdline, initrd_addr, initrd_size);
}

// Steps in bytes because the firmware's descriptor size may be larger than the structure declared
// here; plain array indexing could land inside a descriptor.
EFI_MEMORY_DESCRIPTOR* descriptor_at(EFI_MEMORY_DESCRIPTOR* map, uint32_t offset) {
  return reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(reinterpret_cast<uint8_t*>(map) + offset);
}

uint32_t runtime_descriptor_count(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size, uint32_t desc_size) {
  uint32_t count = 0;
  for (uint32_t offset = 0; offset < map_size; offset += desc_size)
    if (descriptor_at(map, offset)->Attribute & EFI_MEMORY_RUNTIME) ++count;
  return count;
}

// After a refused virtual map the runtime regions stay where they are.
void clear_virtual_starts(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size, uint32_t desc_size) {
  for (uint32_t offset = 0; offset < map_size; offset += desc_size) {
    EFI_MEMORY_DESCRIPTOR* d = descriptor_at(map, offset);
    if (d->Attribute & EFI_MEMORY_RUNTIME) d->VirtualStart = 0;
  }
}

}  // namespace

EFI_STATUS build_final_tree_and_exit(EFI_HANDLE image, uint32_t* new_fdt_addr,
                                     uint64_t initrd_addr, uint64_t initrd_size,
                                     const char* cmdline, uint32_t old_fdt, uint32_t old_size) {
  EFI_MEMORY_DESCRIPTOR* first_map = nullptr;
  EFI_MEMORY_DESCRIPTOR* final_map = nullptr;
  uint32_t map_size = 0, desc_size = 0, desc_ver = 0, map_key = 0, buffer_size = 0;
  memory_map_request request = {&first_map, &map_size, &desc_size,
                                &desc_ver,  &map_key,  &buffer_size};

  // Only the buffer matters: it becomes the virtual address map.
  EFI_STATUS status = read_memory_map_with_headroom(&request);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Unable to retrieve UEFI memory map.\n");
    return status;
  }
  print_message(MESSAGE_INFO "Exiting boot services...\n");

  request.map = &final_map;
  EFI_BOOT_SERVICES* bs = boot_services();
  if (allocate_below_limit(final_tree_size, new_fdt_addr, 0xffffffff) != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Unable to allocate memory for new device tree.\n");
    bs->FreePool(first_map);
    return EFI_LOAD_ERROR;
  }

  void* fdt = physical_pointer(*new_fdt_addr);
  if (!construct_tree(fdt, cmdline, initrd_addr, initrd_size, old_fdt, old_size)) {
    print_message(MESSAGE_ERROR "ERROR: Unable to construct new device tree.\n");
    free_covering_pages(final_tree_size, *new_fdt_addr);
    bs->FreePool(first_map);
    return EFI_LOAD_ERROR;
  }
  fdt_pack(fdt);

  // buffer_size is still the first map's: the final read sets it later.
  uint32_t virtual_count = 0;
  exit_context context = {first_map, &virtual_count, *new_fdt_addr, buffer_size, false};
  status = exit_boot_services_with_retry(image, &request, &context, fill_memmap_placeholders);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Exit boot services failed.\n");
    free_covering_pages(final_tree_size, *new_fdt_addr);
    bs->FreePool(first_map);
    return EFI_LOAD_ERROR;
  }

  if (opt_novamap) return EFI_SUCCESS;
  // A virtual map too large for its buffer was never made: the regions stay
  // unmapped as when the firmware refuses one.
  if (!context.virtual_map_fits ||
      runtime_services()->SetVirtualAddressMap(virtual_count * desc_size, desc_size, desc_ver,
                                               first_map) != EFI_SUCCESS)
    clear_virtual_starts(final_map, map_size, desc_size);
  return EFI_SUCCESS;
}

EFI_STATUS exit_boot_services_with_retry(EFI_HANDLE image, memory_map_request* request,
                                         void* context, exit_callback callback) {
  if (opt_disable_early_pci_dma) shut_down_pci_dma();

  EFI_STATUS status = read_memory_map_with_headroom(request);
  if (status != EFI_SUCCESS) return status;
  status = callback(request, context);
  if (status != EFI_SUCCESS) {
    boot_services()->FreePool(*request->map);
    return status;
  }

  EFI_BOOT_SERVICES* bs = boot_services();
  status = bs->ExitBootServices(image, *request->map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The map changed under us: read it again into the same buffer. From here
  // on only GetMemoryMap and ExitBootServices may be called.
  UINTN map_size = *request->buffer_size;
  UINTN map_key = 0;
  UINTN desc_size = 0;
  UINT32 desc_ver = 0;
  *request->map_size = *request->buffer_size;
  status = bs->GetMemoryMap(&map_size, *request->map, &map_key, &desc_size, &desc_ver);
  status = memory_map_read_status(status, desc_size);
  *request->map_size = static_cast<uint32_t>(map_size);
  *request->map_key = static_cast<uint32_t>(map_key);
  *request->desc_size = static_cast<uint32_t>(desc_size);
  if (request->desc_ver) *request->desc_ver = desc_ver;
  if (status != EFI_SUCCESS) return status;

  status = callback(request, context);
  if (status != EFI_SUCCESS) return status;
  return bs->ExitBootServices(image, *request->map_key);
}

EFI_STATUS fill_memmap_placeholders(memory_map_request* request, void* context) {
  auto* ctx = static_cast<exit_context*>(context);
  EFI_MEMORY_DESCRIPTOR* map = *request->map;
  ctx->virtual_map_fits =
      assign_runtime_virtual_addresses(map, *request->map_size, *request->desc_size,
                                       ctx->virtual_map, ctx->virtual_map_size, ctx->virtual_map_count);

  void* fdt = physical_pointer(ctx->new_fdt);
  int node = fdt_path_offset(fdt, "/chosen");
  if (node < 0) return EFI_LOAD_ERROR;
  const uint64_t map_address = reinterpret_cast<uintptr_t>(map);
  const write_mode in_place = write_mode::in_place;
  if (set_u64(fdt, node, "kalvo,uefi-mmap-start", map_address, in_place) != 0 ||
      set_u32(fdt, node, "kalvo,uefi-mmap-size", *request->map_size, in_place) != 0 ||
      set_u32(fdt, node, "kalvo,uefi-mmap-desc-size", *request->desc_size, in_place) != 0 ||
      set_u32(fdt, node, "kalvo,uefi-mmap-desc-ver", *request->desc_ver, in_place) != 0)
    return EFI_LOAD_ERROR;
  return EFI_SUCCESS;
}

bool assign_runtime_virtual_addresses(EFI_MEMORY_DESCRIPTOR* map, uint32_t map_size,
                                      uint32_t desc_size, EFI_MEMORY_DESCRIPTOR* virtual_map,
                                      uint32_t virtual_map_size, uint32_t* count) {
  *count = 0;
  if (!opt_novamap &&
      uint64_t(runtime_descriptor_count(map, map_size, desc_size)) * desc_size > virtual_map_size)
    return false;

  uint64_t base = runtime_virtual_base;
  auto* out = reinterpret_cast<uint8_t*>(virtual_map);
  for (uint32_t offset = 0; offset < map_size; offset += desc_size) {
    EFI_MEMORY_DESCRIPTOR* d = descriptor_at(map, offset);
    if (!(d->Attribute & EFI_MEMORY_RUNTIME)) continue;
    d->VirtualStart = d->PhysicalStart;
    if (opt_novamap) continue;

    if (!runtime_identity_mapped) {
      // Pack the regions into the window, keeping each one's offset in its
      // 64 KB block; regions of 2 MB and more that start on 2 MB get 2 MB.
      const uint64_t start64k = d->PhysicalStart & ~(runtime_64k_alignment - 1);
      const uint64_t end = d->PhysicalStart + d->NumberOfPages * page_size;
      const uint64_t span = end - start64k;
      const bool big = (d->PhysicalStart & (runtime_2m_alignment - 1)) == 0 &&
                       span >= runtime_2m_alignment;
      base = round_up_pow2(base, big ? runtime_2m_alignment : runtime_64k_alignment);
      d->VirtualStart = base + (d->PhysicalStart & (runtime_64k_alignment - 1));
      base += span;
    }
    memcpy(out, d, desc_size);
    out += desc_size;
    ++*count;
  }
  return true;
}
