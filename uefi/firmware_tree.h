// SPDX-License-Identifier: BSD-2-Clause
// The device tree that the firmware publishes as a configuration table.
#pragma once
#include <stdint.h>

extern "C" {

// The firmware's tree when it has a valid header (its size to *size), else 0.
uint32_t dtb_from_config_table(uint32_t* size);
}
