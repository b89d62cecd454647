// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/options.h"

#include <string.h>

#include "uefi/char_class.h"
#include "uefi/console.h"
#include "uefi/graphics_request.h"
#include "uefi/system_table.h"

uint8_t opt_noinitrd = 0;
uint8_t opt_novamap = 0;
uint8_t opt_disable_early_pci_dma = 0;

namespace {

constexpr size_t max_options_length = 1023;
constexpr int32_t quiet_threshold = 4;  // errors only
constexpr int32_t debug_threshold = 10; // everything, debug included

constexpr char quote = '"';
constexpr char graphics_prefix[] = "efifb:";
constexpr size_t graphics_prefix_length = sizeof graphics_prefix - 1;

void apply_efi_list(const char* list) {
  // Assigned both ways, so a later efi= list without novamap clears it; the DMA setting below
  // keeps its value unless named.
  opt_novamap = option_list_contains(list, "novamap") ? 1 : 0;
  if (option_list_contains(list, "disable_early_pci_dma")) opt_disable_early_pci_dma = 1;
  // Tested second, so the no_ form wins when one list holds both, in either order.
  if (option_list_contains(list, "no_disable_early_pci_dma")) opt_disable_early_pci_dma = 0;
  if (option_list_contains(list, "debug")) message_threshold = debug_threshold;
}

void apply_word(const char* name, const char* value) {
  if (strcmp(name, "quiet") == 0) {
    message_threshold = quiet_threshold;
  } else if (strcmp(name, "noinitrd") == 0) {
    opt_noinitrd = 1;
  } else if (strcmp(name, "efi") == 0) {
    if (value) apply_efi_list(value);
  } else if (strcmp(name, "video") == 0) {
    if (value && strncmp(value, graphics_prefix, graphics_prefix_length) == 0)
      parse_efifb_items(value + graphics_prefix_length);
  }
  // "nokaslr" asks for nothing here: the kernel stays where it is placed.
}

} // namespace

char* skip_space_class(char* position) {
  while (is_space_class(static_cast<unsigned char>(*position))) ++position;
  return position;
}

char* split_next_word(char* position, char** name, char** value) {
  bool began_quoted = *position == quote;
  bool quoted = began_quoted;
  char* text = began_quoted ? position + 1 : position;

  char* split = nullptr;
  char* end = text;
  for (; *end != 0; ++end) {
    if (!quoted && is_space_class(static_cast<unsigned char>(*end))) break;
    // A leading '=' stays part of the name, and later ones stay in the value: a=b=c gives a and
    // b=c.
    if (*end == '=' && !split && end != text)
      split = end;
    else if (*end == quote)
      quoted = !quoted;
  }

  *name = text;
  *value = nullptr;
  if (split) {
    *split = 0;
    char* v = split + 1;
    // For x="a b" end lies just past the closing quote, so both quotes go and the value is a b.
    if (*v == quote) {
      ++v;
      if (end[-1] == quote) end[-1] = 0;
    }
    *value = v;
  }
  // For a lone opening quote end[-1] is that quote: the name is empty.
  if (began_quoted && end[-1] == quote) end[-1] = 0;

  char* next = end;
  if (*end != 0) {
    *end = 0;
    ++next;
  }
  return skip_space_class(next);
}

bool option_list_contains(const char* list, const char* word) {
  size_t length = strlen(word);
  while (*list != 0) {
    // list[length] is read only after length bytes matched, so it is at most the NUL; novamapx
    // fails here on its x.
    if (strncmp(list, word, length) == 0 && (list[length] == ',' || list[length] == 0)) return true;
    while (*list != 0 && *list != ',') ++list;
    if (*list == ',') ++list;
  }
  return false;
}

EFI_STATUS read_stub_options(const char* cmdline) {
  if (!cmdline) return EFI_SUCCESS;
  size_t length = strnlen(cmdline, max_options_length);
  char* copy = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, length + 1,
                                                    reinterpret_cast<VOID**>(&copy));
  if (status != EFI_SUCCESS) return status;
  memcpy(copy, cmdline, length);
  copy[length] = 0;

  char* position = skip_space_class(copy);
  while (*position != 0) {
    char* name;
    char* value;
    position = split_next_word(position, &name, &value);
    if (!value && strcmp(name, "--") == 0) break;
    apply_word(name, value);
  }

  // name and value point into the copy, so it is freed only after the last word.
  boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}
