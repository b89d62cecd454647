// PCI bus-master shutdown before the exit from boot services.
#pragma once
#include "uefi/efi.h"

extern "C" {

// Stops bus-master DMA of PCI devices; problems are reported, never returned.
void shut_down_pci_dma();
}
