// The graphics request of the command line ("video=efifb:..."), read by the
// stub options and used by graphics mode selection.
#pragma once
#include "uefi/visibility.h"

extern "C" {

// Records the comma-separated items that follow "efifb:" in the graphics
// request; items is read, not written.
void parse_efifb_items(const char* items);
}
