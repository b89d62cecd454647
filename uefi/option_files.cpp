// SPDX-License-Identifier: BSD-2-Clause
// Files named in the raw UTF-16 load options after a prefix ("dtb=" for the
// main flow), read from the image's boot volume and joined one after another
// into one page buffer.
#include <string.h>

#include "uefi/console.h"
#include "uefi/memory.h"
#include "uefi/system_table.h"
#include "uefi/option_files.h"

namespace {

constexpr uint32_t name_units = 256;  // 255 units and the NUL
constexpr uint32_t file_info_size = EFI_FILE_INFO_FIXED_SIZE + name_units * sizeof(CHAR16);

// Above this total the page-rounded size would wrap in 32 bits.
constexpr uint32_t largest_total = 0xfffff000;

// The name is built in the FileName area; GetInfo then overwrites the whole
// buffer with the file's information.
union file_info_buffer {
  EFI_FILE_INFO info;
  UINT8 bytes[file_info_size];
};

// The load options need not be aligned: their units are read byte by byte.
CHAR16 unit_at(const UINT8* units, uint32_t i) {
  return static_cast<CHAR16>(units[2 * i] | units[2 * i + 1] << 8);
}

// The load options still to be searched; each name found is consumed.
struct option_cursor {
  const UINT8* units;
  uint32_t length;
};

// Finds the next prefix that at least one unit follows and copies the name
// after it into name (NUL-terminated, '/' as '\'). False when none is left.
bool next_name(option_cursor* options, const CHAR16* prefix, uint32_t prefix_bytes, CHAR16* name) {
  const uint32_t prefix_units = prefix_bytes / 2;
  const uint32_t length = options->length;
  uint32_t i = prefix_units;
  while (i < length && memcmp(options->units + 2 * (i - prefix_units), prefix, prefix_bytes) != 0) ++i;
  if (i >= length) return false;

  while (i < length && (unit_at(options->units, i) == u'/' || unit_at(options->units, i) == u'\\')) ++i;

  uint32_t taken = 0;
  while (taken < name_units - 1 && i < length) {
    CHAR16 c = unit_at(options->units, i++);
    if (c == u'\0' || c == u' ' || c == u'\n') break;
    name[taken++] = c == u'/' ? u'\\' : c;
  }
  name[taken] = u'\0';

  options->units += 2 * i;
  options->length -= i;
  return true;
}

// What the loader holds while it works; clean_up releases it on failure.
struct files_state {
  EFI_FILE_PROTOCOL* volume = nullptr;
  uint32_t buffer = 0;  // page buffer address, 0 while nothing is allocated
  uint32_t total = 0;   // bytes of files in it
};

void clean_up(files_state* state) {
  state->volume->Close(state->volume);
  free_covering_pages(state->total, state->buffer);
}

EFI_STATUS open_boot_volume(EFI_LOADED_IMAGE_PROTOCOL* image, files_state* state) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fs_proto = nullptr;
  EFI_STATUS status = boot_services()->HandleProtocol(
      image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<VOID**>(&fs_proto));
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  status = fs_proto->OpenVolume(fs_proto, &state->volume);
  if (status != EFI_SUCCESS) {
    state->volume = nullptr;
    print_message(MESSAGE_ERROR "ERROR: Failed to open volume\n");
  }
  return status;
}

// Makes room for size more bytes after the total: a bigger buffer when the
// pages held do not cover them, with the files so far copied over.
EFI_STATUS make_room(files_state* state, uint32_t size, uint32_t limit) {
  if (size > largest_total - state->total) return EFI_OUT_OF_RESOURCES;
  const uint32_t needed = state->total + size;
  if (round_up_pow2(needed, page_size) <= round_up_pow2(state->total, page_size)) return EFI_SUCCESS;

  uint32_t grown = 0;
  EFI_STATUS status = allocate_below_limit(needed, &grown, limit);
  if (status != EFI_SUCCESS) return status;
  if (state->buffer != 0) {
    memcpy(physical_pointer(grown), physical_pointer(state->buffer), state->total);
    free_covering_pages(state->total, state->buffer);
  }
  state->buffer = grown;
  return EFI_SUCCESS;
}

// Reads size bytes of file to the end of the buffer. A Read that delivers
// nothing while bytes remain ends like a failed one: the file is shorter
// than its information says. So does one that reports more than it was
// asked for: what remains would wrap and the next Read overrun the buffer.
EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL* file, files_state* state, uint32_t size) {
  auto* next = static_cast<UINT8*>(physical_pointer(state->buffer + state->total));
  state->total += size;
  uint32_t remaining = size;
  while (remaining != 0) {
    UINTN chunk = remaining;
    EFI_STATUS status = file->Read(file, &chunk, next);
    if (status == EFI_SUCCESS && chunk == 0) status = EFI_END_OF_FILE;
    if (status == EFI_SUCCESS && chunk > remaining) status = EFI_BAD_BUFFER_SIZE;
    if (status != EFI_SUCCESS) return status;
    next += chunk;
    remaining -= static_cast<uint32_t>(chunk);
  }
  return EFI_SUCCESS;
}

// Opens, sizes and appends one file; on failure the file is closed and the
// message printed, the caller cleans up the rest.
EFI_STATUS append_file(files_state* state, file_info_buffer* info, uint32_t limit) {
  CHAR16* name = reinterpret_cast<CHAR16*>(info->bytes + EFI_FILE_INFO_FIXED_SIZE);
  EFI_FILE_PROTOCOL* file = nullptr;
  EFI_STATUS status = state->volume->Open(state->volume, &file, name, EFI_FILE_MODE_READ, 0);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to open file: %ls\n", name);
    return status;
  }

  UINTN info_size = file_info_size;
  status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to get file info\n");
    file->Close(file);
    return status;
  }
  const uint32_t size = static_cast<uint32_t>(info->info.FileSize);

  status = make_room(state, size, limit);
  if (status != EFI_SUCCESS) {
    print_message(MESSAGE_ERROR "ERROR: Failed to allocate memory for files\n");
    file->Close(file);
    return status;
  }

  status = read_whole_file(file, state, size);
  if (status != EFI_SUCCESS) print_message(MESSAGE_ERROR "ERROR: Failed to read file\n");
  file->Close(file);
  return status;
}

}  // namespace

EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* prefix,
                             int prefix_bytes, uint32_t limit, uint32_t* address,
                             uint32_t* size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

  option_cursor options = {static_cast<const UINT8*>(image->LoadOptions), image->LoadOptionsSize / 2};
  const uint32_t prefix_length = static_cast<uint32_t>(prefix_bytes);
  files_state state;
  file_info_buffer info;
  CHAR16* name = reinterpret_cast<CHAR16*>(info.bytes + EFI_FILE_INFO_FIXED_SIZE);

  while (next_name(&options, prefix, prefix_length, name)) {
    if (state.volume == nullptr) {
      EFI_STATUS status = open_boot_volume(image, &state);
      if (status != EFI_SUCCESS) return status;
    }
    EFI_STATUS status = append_file(&state, &info, limit);
    if (status != EFI_SUCCESS) {
      clean_up(&state);
      return status;
    }
  }

  *address = state.buffer;
  *size = state.total;
  if (state.volume != nullptr) state.volume->Close(state.volume);
  return EFI_SUCCESS;
}
