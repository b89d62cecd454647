#include "uefi/pci_dma.h"

// No PCI shutdown yet.
void shut_down_pci_dma() {}
