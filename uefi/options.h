// SPDX-License-Identifier: BSD-2-Clause
// The stub's own words on the kernel command line: "quiet", "noinitrd",
// "efi=<list>", "video=efifb:<items>" and "--", which ends them. Unknown
// words are ignored; the command line itself goes to the kernel unchanged.
#pragma once
#include <stdint.h>

#include "uefi/efi.h"

extern "C" {

// Settings read by later boot steps; 0 until an option sets them.
extern uint8_t opt_noinitrd;               // skip the initrd
extern uint8_t opt_novamap;                // no runtime virtual address map
extern uint8_t opt_disable_early_pci_dma;  // stop PCI bus-mastering before the exit

// Reads the words of cmdline (may be null; at most 1023 bytes of it) from a
// private pool copy. Returns EFI_SUCCESS, or the status of a failed
// AllocatePool, in which case no setting changed.
EFI_STATUS read_stub_options(const char* cmdline);

// Cuts the word at position (neither NUL nor white space) in place: stores
// its name and its value after the first '=' (null when there is none),
// with surrounding double quotes removed, and returns where the next word
// starts. Double quotes keep white space inside a word.
char* split_next_word(char* position, char** name, char** value);

// True when an element of the comma-separated list equals word exactly.
bool option_list_contains(const char* list, const char* word);

// The first position at or after position that is not white space.
char* skip_space_class(char* position);
}
