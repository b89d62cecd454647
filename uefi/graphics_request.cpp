#include "uefi/graphics_request.h"

// No graphics request parsing yet: no request is recorded, and graphics mode
// selection keeps the firmware's mode.
void parse_efifb_items(const char*) {}
