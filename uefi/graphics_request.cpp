#include "uefi/graphics_request.h"

// Until graphics requests are read, "video=efifb:..." leaves the request as
// none: the firmware's current mode is described as it is.
void parse_efifb_items(const char*) {}
