// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/kernel_placement.h"

#include "runtime/byte_order.h"
#include "uefi/memory.h"
#include "uefi/console.h"
#include "uefi/system_table.h"

namespace {

// Room the allocation keeps beyond the reservation for kernel_base's alignment.
constexpr uint32_t kernel_alignment_room = kernel_allocation_size - kernel_reserve_size;

// Bytes to reserve from kernel_base + kernel_reserve_offset: at least
// kernel_reserve_size, and up to the end of the kernel's bss, which the
// start-up path writes however large the kernel is. In 64 bits: a kernel
// near 4 GB must not wrap to a small reservation.
uint64_t kernel_reservation_size() {
  const uint64_t kernel_end = uint64_t(kernel_image_offset) + read_le32(payload_size_word) + kernel_bss_size_word;
  const uint64_t needed = round_up_pow2(kernel_end - kernel_reserve_offset, uint64_t(page_size));
  return needed > kernel_reserve_size ? needed : kernel_reserve_size;
}

}  // namespace

EFI_STATUS choose_kernel_placement(uint32_t* image_addr, uint32_t* image_size,
                                   uint32_t* reserve_addr, uint32_t* reserve_size) {
  const uint64_t reservation = kernel_reservation_size();
  const uint64_t allocation = reservation + kernel_alignment_room;
  uint32_t start = 0;
  EFI_STATUS status = allocation > UINT32_MAX
                          ? EFI_OUT_OF_RESOURCES
                          : allocate_lowest_fit(static_cast<uint32_t>(allocation), page_size, &start, 0);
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
  const uint32_t reserved = static_cast<uint32_t>(reservation);
  *reserve_addr = reserve;
  *reserve_size = reserved;

  // Give back what the reservation does not cover: the head, then the tail.
  EFI_BOOT_SERVICES* bs = boot_services();
  if (reserve > start) bs->FreePages(start, (reserve - start) / page_size);
  const uint32_t tail = reserve + reserved;
  bs->FreePages(tail, (start + static_cast<uint32_t>(allocation) - tail) / page_size);

  *image_addr = kernel_base + kernel_image_offset;
  *image_size = 0;
  print_message(MESSAGE_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n", *image_addr,
                reserve);
  return EFI_SUCCESS;
}
