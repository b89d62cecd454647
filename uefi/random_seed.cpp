// SPDX-License-Identifier: BSD-2-Clause
// Random seed table: 32 fresh bytes from the firmware's EFI_RNG_PROTOCOL,
// followed by the seed that an earlier boot stage published, if any. Every
// copy of seed bytes that is given up is wiped before its memory goes back.
#include "uefi/random_seed.h"

#include <string.h>

#include "uefi/console.h"
#include "uefi/system_table.h"

namespace {

// Record layout: a 32-bit count of the seed bytes that follow, then the seed.
constexpr uint32_t size_field_bytes = 4;
constexpr uint32_t fresh_seed_bytes = 32;
constexpr uint32_t largest_carried_seed = 512;

constexpr char retaining_warning[] = MESSAGE_WARNING "WARNING: Retaining bootloader-supplied seed only";

uint32_t read_size_field(const UINT8* record) {
  uint32_t size;
  memcpy(&size, record, sizeof(size));
  return size;
}

// Zeroes bytes that are about to be released; the barrier keeps the stores
// even though nothing of ours reads the memory again.
void wipe(void* bytes, uint32_t count) {
  memset(bytes, 0, count);
  asm volatile("" : : "r"(bytes) : "memory");
}

// Fresh bytes, from the raw generator when the firmware has one, else from
// its default algorithm.
EFI_STATUS fresh_seed(EFI_RNG_PROTOCOL* rng, UINT8* seed) {
  EFI_STATUS status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, fresh_seed_bytes, seed);
  if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, fresh_seed_bytes, seed);
  return status;
}

}  // namespace

EFI_STATUS install_random_seed_table() {
  EFI_BOOT_SERVICES* bs = boot_services();
  EFI_RNG_PROTOCOL* rng = nullptr;
  EFI_STATUS status = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID**>(&rng));
  if (status != EFI_SUCCESS) return status;

  auto* earlier = static_cast<UINT8*>(configuration_table_by_guid(random_seed_table_guid));
  uint32_t keep = 0;
  if (earlier != nullptr && read_size_field(earlier) <= largest_carried_seed) keep = read_size_field(earlier);

  const uint32_t record_size = size_field_bytes + fresh_seed_bytes + keep;
  UINT8* record = nullptr;
  status = bs->AllocatePool(EfiACPIReclaimMemory, record_size, reinterpret_cast<VOID**>(&record));
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
    if (earlier != nullptr) print_message(retaining_warning);
    return status;
  }

  status = fresh_seed(rng, record + size_field_bytes);
  if (status == EFI_SUCCESS) {
    const uint32_t seed_size = fresh_seed_bytes + keep;
    memcpy(record, &seed_size, sizeof(seed_size));
    if (keep != 0) memcpy(record + size_field_bytes + fresh_seed_bytes, earlier + size_field_bytes, keep);
    status = bs->InstallConfigurationTable(&random_seed_table_guid, record);
  }
  if (status != EFI_SUCCESS) {
    wipe(record, record_size);
    bs->FreePool(record);
    print_message(MESSAGE_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
    if (earlier != nullptr) print_message(retaining_warning);
    return status;
  }

  // The earlier seed now lives on in the new record only.
  if (keep != 0) {
    wipe(earlier + size_field_bytes, keep);
    bs->FreePool(earlier);
  }
  return EFI_SUCCESS;
}
