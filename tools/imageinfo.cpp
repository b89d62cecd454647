// SPDX-License-Identifier: BSD-2-Clause
// boot_imageinfo IMAGE: prints the layout words of a boot image (image
// header, PE/COFF headers, extension table, payload placement, derived
// bounds) and checks them. One line per value:
//   <file offset or "-">  <group.field>  <value>  [<text>]
// Exit status: 0 when every rule holds, 1 when one fails (one message per
// failure on stderr), 2 when the file cannot be read.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/image_layout.h"

namespace {

const char* group_title(const std::string& group) {
  if (group == "header") return "image header";
  if (group == "pe") return "PE/COFF headers";
  if (group == "text") return "section header .text";
  if (group == "data") return "section header .data";
  if (group == "pad") return "rest of the header region";
  if (group == "ext") return "image extension table";
  if (group == "payload") return "kernel payload";
  return "derived bounds";
}

void print_value(const boot_tools::layout_value& v) {
  char offset[16] = "-";
  if (v.offset) std::snprintf(offset, sizeof offset, "0x%06x", *v.offset);
  const int digits = static_cast<int>(2 * v.width);
  std::printf("  %-9s %-40s 0x%0*x", offset, v.name.c_str(), digits, v.value);
  if (!v.text.empty()) std::printf("  \"%s\"", v.text.c_str());
  std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: boot_imageinfo IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "boot_imageinfo: cannot open '%s'\n", argv[1]);
    return 2;
  }
  const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    std::fprintf(stderr, "boot_imageinfo: cannot read '%s'\n", argv[1]);
    return 2;
  }

  const auto report = boot_tools::inspect_image(image);
  std::string group;
  for (const auto& v : report.values) {
    const std::string this_group = v.name.substr(0, v.name.find('.'));
    if (this_group != group) {
      group = this_group;
      std::printf("%s\n", group_title(group));
    }
    print_value(v);
  }
  std::fflush(stdout);
  for (const auto& f : report.failures)
    std::fprintf(stderr, "boot_imageinfo: %s %s\n", f.name.c_str(), f.message.c_str());
  if (!report.failures.empty()) {
    std::fprintf(stderr, "boot_imageinfo: %zu layout rule(s) broken in '%s'\n", report.failures.size(), argv[1]);
    return 1;
  }
  std::printf("all layout rules hold\n");
  return 0;
}
