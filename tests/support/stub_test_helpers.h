// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the boot stub's tests: expected console text, device
// tree properties, big-endian bytes and a whole boot run.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "fake_startup.h"
#include "uefi/efi.h"

namespace boot_test {

// What the console shows for one leveled stub message ("\x01" and a level
// digit, then the text): the prefix and the text.
std::string stub_line(const char* message);
std::string stub_lines(std::initializer_list<const char*> messages);

bytes be32(uint32_t v);
bytes be64(uint64_t v);

// A property of the node at path, or nothing when node or property is absent.
std::optional<bytes> tree_property(const void* fdt, const char* path, const char* name);

// Names of the properties of the node at path, in tree order.
std::vector<std::string> tree_property_names(const void* fdt, const char* path);

// Names of the subnodes of the node at path.
std::vector<std::string> tree_subnodes(const void* fdt, const char* path);

// The outcome of uefi_boot_main: the status it returned, or the arguments of
// the start-up entry when it got that far.
struct boot_result {
  EFI_STATUS status;
  std::optional<kernel_entered> entry;
};
boot_result run_boot(fake_firmware& firmware);

}  // namespace boot_test
