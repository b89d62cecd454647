// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/kernel_placement.h"

#include "uefi/memory.h"
#include "uefi/console.h"
#include "uefi/system_table.h"

EFI_STATUS choose_kernel_placement(uint32_t* image_addr, uint32_t* image_size,
                                   uint32_t* reserve_addr, uint32_t* reserve_size) {
  uint32_t start = 0;
  EFI_STATUS status = allocate_lowest_fit(kernel_allocation_size, page_size, &start, 0);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Unable to allocate memory for uncompressed kernel.\n");
    return status;
  }

  // A base up to the slack below the allocation is kept: the bytes between
  // the base and the reservation are never used.
  uint32_t kernel_base = round_down_pow2(start, kernel_base_alignment);
  if (start - kernel_base > kernel_base_slack) {
    kernel_base += kernel_base_alignment;
    print_message(MESSAGE_INFO "Free memory starts at 0x%lx, setting kernel_base to 0x%lx\n", start,
                  kernel_base);
  }

  const uint32_t reserve = kernel_base + kernel_reserve_offset;
  *reserve_addr = reserve;
  *reserve_size = kernel_reserve_size;

  // Give back what the reservation does not cover: the head, then the tail.
  EFI_BOOT_SERVICES* bs = boot_services();
  if (reserve > start) bs->FreePages(start, (reserve - start) / page_size);
  const uint32_t tail = reserve + kernel_reserve_size;
  bs->FreePages(tail, (start + kernel_allocation_size - tail) / page_size);

  *image_addr = kernel_base + kernel_image_offset;
  *image_size = 0;
  print_message(MESSAGE_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_addr,
                reserve);
  return EFI_SUCCESS;
}
