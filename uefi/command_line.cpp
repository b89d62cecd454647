// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/command_line.h"

#include "uefi/char_class.h"
#include "uefi/console.h"
#include "uefi/format.h"
#include "uefi/system_table.h"

namespace {

constexpr int32_t command_line_limit = 1024;  // the text stays below, NUL included

bool is_high_surrogate(uint32_t u) { return (u & 0xfc00) == 0xd800; }
bool is_low_surrogate(uint32_t u) { return (u & 0xfc00) == 0xdc00; }

// UTF-8 length of the first line of units[0..count), counted with the same
// byte lengths that the formatter's %ls uses, or the cut point when that
// reaches the limit.
int32_t first_line_length(const CHAR16* units, uint32_t count) {
  int32_t length = 0;
  int32_t cut_point = 0;
  bool quoted = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    if (u <= 0x7f) {
      if (u == 0 || u == '\n') break;
      if (u == '"')
        quoted = !quoted;
      else if (!quoted && is_space_class(static_cast<unsigned char>(u)))
        cut_point = length;
      length += 1;
    } else if (u <= 0x7ff) {
      length += 2;
    } else if (is_high_surrogate(u)) {
      if (i + 1 == count) break;  // a pair cut off by the end: dropped
      if (is_low_surrogate(units[i + 1])) {
        length += 4;
        ++i;
      } else {
        length += 3;  // becomes U+FFFD
      }
    } else {
      length += 3;
    }
    if (length >= command_line_limit) {
      print_message(MESSAGE_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                    cut_point);
      return cut_point;
    }
  }
  return length;
}

} // namespace

char* command_line_from_load_options(EFI_LOADED_IMAGE_PROTOCOL* loaded_image,
                                     int32_t* cmdline_size) {
  const CHAR16* units = static_cast<const CHAR16*>(loaded_image->LoadOptions);
  uint32_t unit_count = units ? loaded_image->LoadOptionsSize / sizeof(CHAR16) : 0;
  int32_t length = first_line_length(units, unit_count);

  char* cmdline = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, static_cast<UINTN>(length) + 1,
                                                    reinterpret_cast<VOID**>(&cmdline));
  if (status != EFI_SUCCESS) return nullptr;
  // The precision stops the conversion exactly where the count stopped, so
  // no unit past LoadOptionsSize is read.
  format_buffer(cmdline, static_cast<uint32_t>(length) + 1, "%.*ls", length, units);
  *cmdline_size = length + 1;
  return cmdline;
}
