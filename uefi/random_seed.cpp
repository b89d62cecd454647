#include "uefi/random_seed.h"

// No seed yet: as if the firmware had no random number generator.
EFI_STATUS install_random_seed_table() { return EFI_NOT_FOUND; }
