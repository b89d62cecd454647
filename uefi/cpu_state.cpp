// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/cpu_state.h"

#include "uefi/cpu_registers.h"
#include "uefi/console.h"
#include "uefi/system_table.h"

EFI_GUID cpu_state_table_guid = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};
cpu_state_record* cpu_state = nullptr;

namespace {

// VMSAv7 with the Long-descriptor format: field values 5 to 7. Values with
// bit 3 set are negative as a signed field, as are those below 5.
bool supports_lpae(uint32_t id_mmfr0) {
  uint32_t vmsa = id_mmfr0 & id_mmfr0_vmsa_mask;
  return vmsa >= 5 && vmsa <= 7;
}

}  // namespace

EFI_STATUS check_processor_state() {
  const uint32_t psr = read_cpsr();
  const bool hyp = (psr & psr_mode_mask) == psr_mode_hyp;
  const uint32_t ctl = read_mode_sctlr(psr);
  print_message(MESSAGE_INFO "Entering in %s mode with MMU %sabled\n", hyp ? "HYP" : "SVC",
                (ctl & sctlr_mmu_enable) ? "en" : "dis");

  EFI_BOOT_SERVICES* bs = boot_services();
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(cpu_state_record),
                                       reinterpret_cast<void**>(&cpu_state));
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  cpu_state->entry_psr = psr;
  cpu_state->entry_sctlr = ctl;

  status = bs->InstallConfigurationTable(&cpu_state_table_guid, cpu_state);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: install_configuration_table() failed\n");
    bs->FreePool(cpu_state);
    return status;
  }

  if (!supports_lpae(read_id_mmfr0())) {
    print_message(MESSAGE_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    // Withdraw the table before freeing the record, or the firmware's list would point at released
    // memory.
    bs->InstallConfigurationTable(&cpu_state_table_guid, nullptr);
    bs->FreePool(cpu_state);
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

void record_exit_cpu_state() {
  // Read afresh: the mode of this moment, not the entry mode, selects HSCTLR or SCTLR.
  const uint32_t psr = read_cpsr();
  cpu_state->exit_psr = psr;
  cpu_state->exit_sctlr = read_mode_sctlr(psr);
}
