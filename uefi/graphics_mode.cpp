// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/graphics_mode.h"

#include "uefi/console.h"
#include "uefi/graphics_request.h"
#include "uefi/key_wait.h"
#include "uefi/system_table.h"

namespace {

constexpr UINT32 key_wait_microseconds = 10000000;  // 10 seconds
constexpr UINT32 bits_per_byte_shift = 3;
constexpr uint8_t full_pixel_bits = 32;
constexpr uint8_t channel_bits = 8;

// A copy of internal linkage, reached PC-relatively like the stub's own data;
// the shared inline definition is reached through the global offset table.
constexpr EFI_GUID console_out_device_guid = EFI_CONSOLE_OUT_DEVICE_GUID;

// Formats with a linear framebuffer; PixelBltOnly and anything above is not.
bool usable_format(EFI_GRAPHICS_PIXEL_FORMAT format) {
  // Relies on the order of the enumeration: the two 8-bit colour layouts are 0 and 1, PixelBitMask
  // is 2 and PixelBltOnly is 3.
  return static_cast<INT32>(format) <= static_cast<INT32>(PixelBitMask);
}

uint32_t mode_area(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return info.HorizontalResolution * info.VerticalResolution;
}

uint8_t info_bits_per_pixel(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return mode_bits_per_pixel(info.PixelFormat, info.PixelInformation);
}

// QueryMode, with the firmware's copy released as soon as it is read.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number,
                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* out) {
  UINTN info_size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (gop->QueryMode(gop, number, &info_size, &info) != EFI_SUCCESS) return false;
  *out = *info;
  boot_services()->FreePool(info);
  return true;
}

// A mode other than the current one that can be chosen: it answers QueryMode
// and has a framebuffer.
bool query_candidate(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number, UINT32 current,
                     EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* out) {
  // The order of the tests matters: out is filled only by a successful query_mode, so its format
  // can be looked at only last.
  return number != current && query_mode(gop, number, out) && usable_format(out->PixelFormat);
}

// Returns the first usable output whose handle also carries the console-out device GUID, else the
// first usable one, else null. An output is judged by its current mode alone, so the fallback to
// the current mode in the selection functions yields one with a framebuffer.
EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_output(EFI_HANDLE* handles, UINTN count,
                                            const EFI_GUID* protocol) {
  EFI_BOOT_SERVICES* bs = boot_services();
  EFI_GRAPHICS_OUTPUT_PROTOCOL* fallback = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    void* interface = nullptr;
    if (bs->HandleProtocol(handles[i], protocol, &interface) != EFI_SUCCESS) continue;
    auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(interface);
    if (!usable_format(gop->Mode->Info->PixelFormat)) continue;
    void* marker = nullptr;
    // Only the presence of this interface counts; the pointer itself is not used.
    if (bs->HandleProtocol(handles[i], &console_out_device_guid, &marker) == EFI_SUCCESS)
      return gop;
    if (fallback == nullptr) fallback = gop;
  }
  return fallback;
}

UINT32 select_mode_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number) {
  const UINT32 current = gop->Mode->Mode;
  if (number == current) return current;
  // Modes are numbered from 0, so with MaxMode 5 the request 4 passes and 5 is refused before
  // QueryMode sees it.
  if (number >= gop->Mode->MaxMode) {
    print_message(MESSAGE_ERROR "ERROR: Requested mode is invalid\n");
    return current;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  if (!query_mode(gop, number, &info)) {
    print_message(MESSAGE_ERROR "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!usable_format(info.PixelFormat)) {
    print_message(MESSAGE_ERROR "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return number;
}

// For this kind of request mode_or_width holds the width. A negative pixel_format and a depth of 0
// each match anything; a depth of 32 matches both fixed 8-bit layouts as well as bit masks that
// span 32 bits.
bool matches_request(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info,
                     const graphics_request& request) {
  return info.HorizontalResolution == request.mode_or_width &&
         info.VerticalResolution == request.height &&
         (request.pixel_format < 0 ||
          request.pixel_format == static_cast<INT32>(info.PixelFormat)) &&
         (request.depth == 0 || request.depth == info_bits_per_pixel(info));
}

UINT32 select_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const graphics_request& request) {
  const UINT32 current = gop->Mode->Mode;
  // The current mode is tested first, without a query, so it wins over other matching modes and no
  // switch takes place. Otherwise the lowest matching number is taken.
  if (matches_request(*gop->Mode->Info, request)) return current;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  for (UINT32 i = 0; i < gop->Mode->MaxMode; ++i)
    if (query_candidate(gop, i, current, &info) && matches_request(info, request)) return i;
  print_message(MESSAGE_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

// The largest area wins, then the most bits per pixel, then the current mode
// and the lower number.
UINT32 select_best(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const UINT32 current = gop->Mode->Mode;
  UINT32 best = current;
  uint8_t best_bits = info_bits_per_pixel(*gop->Mode->Info);
  uint32_t best_area = mode_area(*gop->Mode->Info);
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  for (UINT32 i = 0; i < gop->Mode->MaxMode; ++i) {
    if (!query_candidate(gop, i, current, &info)) continue;
    uint32_t area = mode_area(info);
    uint8_t bits = info_bits_per_pixel(info);
    if (area < best_area) continue;
    // Smaller areas are already gone, so more bits decide only between equal areas. Starting from
    // 1920x1080 at 32 bits, another such mode changes nothing, while 2560x1440 at 24 bits wins by
    // its area and lowers best_bits to 24.
    if (bits > best_bits || area > best_area) {
      best = i;
      best_bits = bits;
      best_area = area;
    }
  }
  return best;
}

// Names in code, not a table of pointers: the image holds no absolute
// addresses in its data.
const char* format_name(EFI_GRAPHICS_PIXEL_FORMAT format) {
  switch (format) {
    case PixelRedGreenBlueReserved8BitPerColor: return "rgb";
    case PixelBlueGreenRedReserved8BitPerColor: return "bgr";
    case PixelBitMask: return "";
    case PixelBltOnly: return "blt";
    default: return "xxx";
  }
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const UINT32 current = gop->Mode->Mode;
  const UINT32 max_mode = gop->Mode->MaxMode;
  print_message("Available graphics modes are 0-%u\n", max_mode - 1);
  console_print_utf8("  * = current mode\n  - = unusable mode\n");
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
  for (UINT32 i = 0; i < max_mode; ++i) {
    // A mode that fails the query is left out, so the printed numbers can have gaps.
    if (!query_mode(gop, i, &info)) continue;
    // Only bit-mask modes show a depth: %.0hhu prints nothing for 0.
    uint32_t depth = info.PixelFormat == PixelBitMask ? info_bits_per_pixel(info) : 0;
    print_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", i, i == current ? '*' : ' ',
                  usable_format(info.PixelFormat) ? ' ' : '-', info.HorizontalResolution,
                  info.VerticalResolution, format_name(info.PixelFormat), depth);
  }
  console_print_utf8("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key;
  EFI_STATUS status = wait_keypress_or_timeout(key_wait_microseconds, &key);
  // A timeout is the normal end when nobody presses a key. After other errors the wait may have
  // been cut short, so Stall gives the user time to read the list.
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    print_message(MESSAGE_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    boot_services()->Stall(key_wait_microseconds);
  }
}

UINT32 select_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const graphics_request& request = framebuffer_request;
  switch (request.kind) {
    case graphics_request_mode: return select_mode_number(gop, request.mode_or_width);
    case graphics_request_resolution: return select_resolution(gop, request);
    case graphics_request_auto: return select_best(gop);
    // Listing only informs: it ends at the shared return below and keeps the current mode.
    case graphics_request_list: list_modes(gop); break;
    default: break;
  }
  return gop->Mode->Mode;
}

void set_channel(uint8_t* size, uint8_t* position, uint8_t bit) {
  *size = channel_bits;
  *position = bit;
}

// Must run after SetMode, since geometry and base address are taken from the mode then in effect.
// The unused bytes of the record are not written and stay as the caller left them.
void fill_record(framebuffer_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info = *mode.Info;
  record->display_kind = framebuffer_display_kind;
  record->fixed_word = framebuffer_fixed_word;
  record->width = static_cast<uint16_t>(info.HorizontalResolution);
  record->height = static_cast<uint16_t>(info.VerticalResolution);
  record->base_low = static_cast<uint32_t>(mode.FrameBufferBase);
  // A base of 0x480000000 is split into base_low 0x80000000 and base_high 4, and the flag tells
  // the reader that the upper half counts.
  record->base_high = static_cast<uint32_t>(mode.FrameBufferBase >> 32);
  uint32_t flags = record->base_high != 0 ? framebuffer_flag_base_high : 0;

  // The stride comes from PixelsPerScanLine, which can exceed the visible width: 1366 visible
  // pixels with 1376 per line at 32 bits give 1376 x 4 = 5504 bytes.
  uint32_t line_length;
  if (info.PixelFormat == PixelBitMask) {
    const EFI_PIXEL_BITMASK& masks = info.PixelInformation;
    mask_position_size(masks.RedMask, &record->red_position, &record->red_size);
    mask_position_size(masks.GreenMask, &record->green_position, &record->green_size);
    mask_position_size(masks.BlueMask, &record->blue_position, &record->blue_size);
    mask_position_size(masks.ReservedMask, &record->reserved_position, &record->reserved_size);
    // The depth is the sum of the channel widths: masks 0xf800, 0x07e0, 0x001f and 0 give 5 + 6 +
    // 5 + 0 = 16. It equals mode_bits_per_pixel when the masks neither overlap nor leave gaps.
    record->depth = static_cast<uint16_t>(record->red_size + record->green_size +
                                          record->blue_size + record->reserved_size);
    line_length = (info.PixelsPerScanLine * record->depth) >> bits_per_byte_shift;
  } else {
    const bool rgb = info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor;
    // The format names give the byte order in memory. Read as a little-endian word, the first byte
    // is bits 0 to 7, so red starts at bit 0 for RGB and at bit 16 for BGR.
    set_channel(&record->red_size, &record->red_position, rgb ? 0 : 16);
    set_channel(&record->green_size, &record->green_position, 8);
    set_channel(&record->blue_size, &record->blue_position, rgb ? 16 : 0);
    set_channel(&record->reserved_size, &record->reserved_position, 24);
    record->depth = full_pixel_bits;
    line_length = info.PixelsPerScanLine * (full_pixel_bits >> bits_per_byte_shift);
  }
  record->line_length = static_cast<uint16_t>(line_length);
  // Computed from the fields as stored, so the three agree: 5504 x 768 = 4227072.
  record->size = static_cast<uint32_t>(record->line_length) * record->height;
  record->flags = flags | framebuffer_flag_filled;
}

} // namespace

// Measures from the lowest to the highest bit used by any channel, gaps included. Masks that join
// to 0x00ffffff give 32 - 8 - 0 = 24. Zero is handled first because clz and ctz are undefined for
// it.
uint8_t mode_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks) {
  if (format != PixelBitMask) return full_pixel_bits;
  uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
  if (all == 0) return 0;
  return static_cast<uint8_t>(32 - __builtin_clz(all) - __builtin_ctz(all));
}

// Expects one contiguous run of bits. For 0x07e0 the lowest bit is 5 and 21 zeros lead, so the
// position is 5 and the size 32 - 21 - 5 = 6.
void mask_position_size(uint32_t mask, uint8_t* position, uint8_t* size) {
  if (mask == 0) {
    *position = 0;
    *size = 0;
    return;
  }
  uint32_t lowest = __builtin_ctz(mask);
  *position = static_cast<uint8_t>(lowest);
  *size = static_cast<uint8_t>(32 - __builtin_clz(mask) - lowest);
}

// On entry size is the byte size to allocate for the handle list. A failed allocation or search
// returns the firmware's status, and no usable output gives EFI_NOT_FOUND; in these cases the
// record is untouched.
EFI_STATUS configure_framebuffer(framebuffer_info_record* record, const EFI_GUID* protocol,
                                 UINTN size) {
  EFI_BOOT_SERVICES* bs = boot_services();
  void* buffer = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, size, &buffer);
  if (status != EFI_SUCCESS) return status;
  auto* handles = static_cast<EFI_HANDLE*>(buffer);
  // LocateHandle replaces size with the bytes it really used, so the handle count is derived from
  // it only afterwards.
  status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, handles);
  if (status != EFI_SUCCESS) {
    bs->FreePool(buffer);
    return status;
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = choose_output(handles, size / sizeof(EFI_HANDLE), protocol);
  if (gop == nullptr) {
    bs->FreePool(buffer);
    return EFI_NOT_FOUND;
  }

  UINT32 chosen = select_mode(gop);
  // A failed switch is reported but not returned: fill_record describes whichever mode gop->Mode
  // then shows.
  if (chosen != gop->Mode->Mode && gop->SetMode(gop, chosen) != EFI_SUCCESS)
    print_message(MESSAGE_ERROR "ERROR: Failed to set requested mode\n");

  fill_record(record, *gop->Mode);
  bs->FreePool(buffer);
  return EFI_SUCCESS;
}
