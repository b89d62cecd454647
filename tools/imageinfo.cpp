// SPDX-License-Identifier: BSD-2-Clause
// boot_imageinfo IMAGE: prints the layout words of a boot image (image
// header, PE/COFF headers, extension table, payload placement, derived
// bounds), checks them, and decodes the payload with the image's own
// decoder. One line per value:
//   <file offset or "-">  <group.field>  <value>  [<text>]
// Exit status: 0 when every rule holds and the payload decodes to the size
// word's length; 1 when a rule fails (one message per failure on stderr,
// then their count), when the payload does not decode (one message), or
// when the file is missing, unreadable or no image (one message); 2 for a
// bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/image_layout.h"
#include "tools/payload_decode.h"

namespace {

constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr char usage[] =
    "usage: boot_imageinfo IMAGE\n"
    "Prints the layout words of the boot image IMAGE (image header, PE/COFF headers,\n"
    "extension table, payload, derived bounds), checks them against the layout's\n"
    "rules and decodes the payload with the image's own XZ decoder.\n"
    "Exit status: 0 when everything holds, 1 when something does not (named on\n"
    "stderr) or IMAGE cannot be read, 2 for a bad command line.\n";

int fail_with(const std::string& message, int status = exit_failed) {
  std::fprintf(stderr, "boot_imageinfo: %s\n", message.c_str());
  return status;
}

std::string quoted(const char* path) { return std::string("'") + path + "'"; }

// The whole file, or the one line that says why not.
std::optional<std::vector<uint8_t>> read_file(const char* path, std::string& why) {
  struct stat st;
  if (stat(path, &st) != 0) {
    why = errno == ENOENT ? quoted(path) + " does not exist" : "cannot read " + quoted(path) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    why = quoted(path) + " is a folder, not an image file";
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    why = quoted(path) + " is not a regular file";
    return std::nullopt;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot read " + quoted(path) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = "cannot read " + quoted(path) + ": " + std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  close(fd);
  return data;
}

const char* group_title(const std::string& group) {
  if (group == "header") return "image header";
  if (group == "pe") return "PE/COFF headers";
  if (group == "text") return "section header .text";
  if (group == "data") return "section header .data";
  if (group == "pad") return "rest of the header region";
  if (group == "ext") return "image extension table";
  if (group == "payload") return "kernel payload";
  if (group == "decode") return "payload decoded by the image's decoder";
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

void print_values(const std::vector<boot_tools::layout_value>& values) {
  std::string group;
  for (const auto& v : values) {
    const std::string this_group = v.name.substr(0, v.name.find('.'));
    if (this_group != group) {
      group = this_group;
      std::printf("%s\n", group_title(group));
    }
    print_value(v);
  }
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc != 2) return fail_with(argc < 2 ? "missing IMAGE (try --help)" : "unexpected argument '" + std::string(argv[2]) + "'", exit_usage);
  if (argv[1][0] == '-' && argv[1][1] != '\0') return fail_with("unknown option '" + std::string(argv[1]) + "'", exit_usage);

  std::string why;
  const auto image = read_file(argv[1], why);
  if (!image) return fail_with(why);
  if (const auto reason = boot_tools::not_a_boot_image(*image))
    return fail_with(quoted(argv[1]) + " is not a boot image: " + *reason);

  auto report = boot_tools::inspect_image(*image);
  if (!report.failures.empty()) {
    print_values(report.values);
    for (const auto& f : report.failures)
      std::fprintf(stderr, "boot_imageinfo: %s %s\n", f.name.c_str(), f.message.c_str());
    std::fprintf(stderr, "boot_imageinfo: %zu layout rule(s) broken in '%s'\n", report.failures.size(), argv[1]);
    return exit_failed;
  }
  // Every layout rule holds, so the stream lies whole before the size word.
  const auto decoded = boot_tools::decode_payload(*image, *report.payload);
  if (!decoded.failure) report.values.push_back({"decode.size", std::nullopt, decoded.decoded_size, 4, {}});
  print_values(report.values);
  if (decoded.failure) return fail_with(decoded.failure->name + " " + decoded.failure->message);
  std::printf("the payload decodes whole to the size word's %u bytes\nall layout rules hold\n", decoded.decoded_size);
  return 0;
}
