// SPDX-License-Identifier: BSD-2-Clause
// PCI bus-master shutdown before the exit from boot services.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Disconnects the drivers of every PCI device off bus 0 except VGA
// controllers, then clears bus-master enable in every PCI-to-PCI bridge.
// Problems are reported, never returned.
void shut_down_pci_dma();
}
