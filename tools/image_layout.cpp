// SPDX-License-Identifier: BSD-2-Clause
#include "tools/image_layout.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "image/pe_coff.h"
#include "runtime/alignment.h"
#include "startup/boot_constants.h"
#include "xz/container_format.h"
#include "xz/xz.h"

namespace boot_tools {
namespace {

// Checks a boot image file against the layout its headers promise and gathers the values read and
// the rules broken into a layout_report. inspect_image sets up the CRC32 code and runs an
// inspector over the bytes: header words first, then the two sections, the rules between them, the
// extension table and at last the XZ payload. The steps share state in two ways: values recorded
// in the report are looked up again by name, and a few offsets are kept in members, so a step must
// follow those that read its inputs. A broken rule is recorded as a failure and checking goes on
// wherever later reads can stay inside the file. not_a_boot_image is a separate, cheap test that
// needs no inspector.
constexpr uint32_t header_region_size = PE_HEADERS_SIZE;
constexpr uint32_t image_header_size = PE_HEADER_OFFSET;  // the boot loaders' words end where the PE header begins
constexpr uint32_t image_magic_offset = 0x24;
constexpr uint32_t extension_magic_offset = 0x34;
// The two do-nothing words are not interchangeable: the image header must hold this one, the
// padding after the section headers must hold nop_word.
constexpr uint32_t mov_r0_r0 = 0xe1a00000;
constexpr uint32_t nop_word = 0xe320f000;
constexpr uint32_t branch_offset = 0x20;
constexpr uint32_t header_nop_count = 6;
constexpr uint32_t text_header_offset = PE_HEADER_OFFSET + PE_FILE_HEADER_SIZE + PE_OPTIONAL_HEADER_SIZE;
constexpr uint32_t data_header_offset = text_header_offset + PE_SECTION_HEADER_SIZE;
constexpr uint32_t pad_nops_offset = text_header_offset + PE_NUMBER_OF_SECTIONS * PE_SECTION_HEADER_SIZE;
constexpr uint32_t pad_nop_count = 2;
// Counts the whole table, 28 bytes; the table's own first word must hold 6, one less than this.
constexpr uint32_t ext_table_words = 7;
constexpr uint32_t ext_table_size = ext_table_words * 4;
constexpr uint32_t file_alignment = PE_FILE_ALIGNMENT;
constexpr uint32_t section_alignment = PE_SECTION_ALIGNMENT;

// One header value to read. The offset is relative to a base that read_fields adds: 0 for
// pe_fields, the section header for section_fields, the table for ext_fields. Section names get a
// prefix there as well, so value_of must be asked for "text.VirtualSize", not "VirtualSize".
struct field {
  uint32_t offset;
  unsigned width;
  const char* name;
  std::optional<uint32_t> fixed;  // none: derived, checked against other fields
};

// Offsets from the image start; the PE header lies at 0x40.
constexpr field pe_fields[] = {
    {0x44, 2, "pe.Machine", PE_MACHINE_ARM_THUMB},
    {0x46, 2, "pe.NumberOfSections", PE_NUMBER_OF_SECTIONS},
    {0x48, 4, "pe.TimeDateStamp", 0},
    {0x4c, 4, "pe.PointerToSymbolTable", 0},
    {0x50, 4, "pe.NumberOfSymbols", 0},
    {0x54, 2, "pe.SizeOfOptionalHeader", PE_OPTIONAL_HEADER_SIZE},
    {0x56, 2, "pe.Characteristics", PE_FILE_CHARACTERISTICS},
    {0x58, 2, "pe.Magic", PE_OPTIONAL_MAGIC_PE32},
    {0x5a, 1, "pe.MajorLinkerVersion", PE_LINKER_VERSION_MAJOR},
    {0x5b, 1, "pe.MinorLinkerVersion", PE_LINKER_VERSION_MINOR},
    {0x5c, 4, "pe.SizeOfCode", std::nullopt},
    {0x60, 4, "pe.SizeOfInitializedData", std::nullopt},
    {0x64, 4, "pe.SizeOfUninitializedData", 0},
    {0x68, 4, "pe.AddressOfEntryPoint", std::nullopt},
    {0x6c, 4, "pe.BaseOfCode", header_region_size},
    {0x70, 4, "pe.BaseOfData", std::nullopt},
    {0x74, 4, "pe.ImageBase", 0},
    {0x78, 4, "pe.SectionAlignment", section_alignment},
    {0x7c, 4, "pe.FileAlignment", file_alignment},
    {0x80, 2, "pe.MajorOperatingSystemVersion", 0},
    {0x82, 2, "pe.MinorOperatingSystemVersion", 0},
    {0x84, 2, "pe.MajorImageVersion", PE_IMAGE_VERSION_MAJOR},
    {0x86, 2, "pe.MinorImageVersion", PE_IMAGE_VERSION_MINOR},
    {0x88, 2, "pe.MajorSubsystemVersion", 0},
    {0x8a, 2, "pe.MinorSubsystemVersion", 0},
    {0x8c, 4, "pe.Win32VersionValue", 0},
    {0x90, 4, "pe.SizeOfImage", std::nullopt},
    {0x94, 4, "pe.SizeOfHeaders", header_region_size},
    {0x98, 4, "pe.CheckSum", 0},
    {0x9c, 2, "pe.Subsystem", PE_SUBSYSTEM_EFI_APPLICATION},
    {0x9e, 2, "pe.DllCharacteristics", 0},
    {0xa0, 4, "pe.SizeOfStackReserve", 0},
    {0xa4, 4, "pe.SizeOfStackCommit", 0},
    {0xa8, 4, "pe.SizeOfHeapReserve", 0},
    {0xac, 4, "pe.SizeOfHeapCommit", 0},
    {0xb0, 4, "pe.LoaderFlags", 0},
    {0xb4, 4, "pe.NumberOfRvaAndSizes", PE_DATA_DIRECTORIES},
};

// The order is the order in the file, since check_pe_header derives the offsets from the index. An
// entry is 8 bytes, the address and then the size: BaseRelocationTable, index 5, has its address
// at 0xb8 + 40 = 0xe0 and its size at 0xe4.
constexpr const char* data_directories[] = {
    "ExportTable", "ImportTable", "ResourceTable", "ExceptionTable", "CertificateTable", "BaseRelocationTable"};
static_assert(std::size(data_directories) == PE_DATA_DIRECTORIES);
constexpr uint32_t data_directories_offset = 0xb8;

// Offsets from the section header's start.
constexpr field section_fields[] = {
    {0x08, 4, "VirtualSize", std::nullopt},
    {0x0c, 4, "VirtualAddress", std::nullopt},
    {0x10, 4, "SizeOfRawData", std::nullopt},
    {0x14, 4, "PointerToRawData", std::nullopt},
    {0x18, 4, "PointerToRelocations", 0},
    {0x1c, 4, "PointerToLinenumbers", 0},
    {0x20, 2, "NumberOfRelocations", 0},
    {0x22, 2, "NumberOfLinenumbers", 0},
    {0x24, 4, "Characteristics", std::nullopt},
};

// Offsets from the table's start.
constexpr field ext_fields[] = {
    {0x00, 4, "ext.words", 6},
    {0x04, 4, "ext.tag", BOOT_EXT_TABLE_TAG},
    {0x08, 4, "ext.size_word_offset", std::nullopt},
    {0x0c, 4, "ext.kernel_bss_size", std::nullopt},
    {0x10, 4, "ext.text_offset", BOOT_TEXT_OFFSET},
    {0x14, 4, "ext.heap_size", BOOT_HEAP_SIZE},
    {0x18, 4, "ext.end", 0},
};

// Bytes as text for the report: NUL as \0, other unprintable bytes as \xNN.
std::string printable(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Without the cast a byte from 0x80 up could be a negative char, which would count as below
    // 0x20 and print as a sign-extended number.
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped further down because read_text puts the result between
    // quotes.
    if (byte == 0) {
      shown += "\\0";
    } else if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", byte);
      shown += buf;
    } else {
      shown += c;
    }
  }
  return shown;
}

// A32 "B target" placed at 'at'.
constexpr uint32_t branch_word(uint32_t at, uint32_t target) {
  // An A32 branch counts in words from its own address plus 8. From 0x20 to 0x1000 that is 0x1000
  // - 0x28 = 0xfd8 bytes, or 0x3f6 words, giving 0xea0003f6. A backward target wraps around, and
  // the mask keeps the 24 bits that the instruction holds.
  return 0xea000000u | (((target - (at + 8)) >> 2) & 0xffffffu);
}

// What the stream's index and footer say, read backwards from its end.
struct stream_tail {
  uint64_t start = 0;           // where the stream header must lie
  uint64_t blocks = 0;
  uint64_t uncompressed = 0;
  // Loaded little-endian, so the second of the two flag bytes, which names the integrity check, is
  // in the upper half: flags >> 8 is 1 for CRC32.
  uint16_t flags = 0;
  std::vector<payload_block> records;
};

// Holds a view of the image, not a copy, so the bytes must outlive it. An inspector serves for one
// run, because run() moves the report out.
class inspector {
 public:
  explicit inspector(std::span<const uint8_t> image) : image_(image) {}

  layout_report run() {
    // Later steps rely on both limits: reads within the header region need no range check of their
    // own, and offsets and the file size fit 32 bits. A file outside them yields a report with
    // this one failure and no values.
    if (image_.size() < header_region_size || image_.size() > UINT32_MAX) {
      fail("derived.file_size", "the file is " + hex(image_.size()) +
                                    " bytes long; an image holds the 4 KB header region and fits 32 bits");
      return std::move(report_);
    }
    file_size_ = static_cast<uint32_t>(image_.size());
    check_image_header();
    check_pe_header();
    check_section(text_header_offset, "text", ".text", PE_TEXT_CHARACTERISTICS);
    check_section(data_header_offset, "data", ".data", PE_DATA_CHARACTERISTICS);
    check_layout_of_sections();
    check_header_padding();
    // check_payload reads through the table and size word offsets without checking them again, so
    // it must not run unless check_extension_table accepted both. The bounds are reported either
    // way.
    if (check_extension_table()) check_payload();
    report_bounds();
    return std::move(report_);
  }

 private:
  std::span<const uint8_t> image_;
  layout_report report_;
  uint32_t file_size_ = 0;
  uint32_t text_end_ = 0;  // end of .text in the file, as far as the headers agree
  // Straight from the header and unchecked until check_extension_table has returned true; the same
  // goes for size_word_, which stays 0 if the table itself is refused.
  uint32_t ext_table_ = 0;
  uint32_t size_word_ = 0;
  // Empty if the payload was not examined or neither search found a start; report_bounds then
  // leaves out the sizes that depend on it.
  std::optional<uint32_t> payload_start_;

  void fail(const std::string& name, const std::string& message) {
    report_.failures.push_back({name, message});
  }

  // Subtracting after the first comparison avoids a sum that could wrap. In a file of 0x1000
  // bytes, 4 bytes at 0xffe fail because 2 are left.
  bool in_file(uint64_t offset, uint64_t size) const { return offset <= file_size_ && size <= file_size_ - offset; }

  // Little-endian, assembled from single bytes: the payload size word is
  // not aligned. The caller has checked the range.
  uint32_t load(uint64_t offset, unsigned width) const {
    // The width is at most 4, which keeps the shift below 32.
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= uint32_t{image_[offset + i]} << (8 * i);
    return value;
  }

  // Returns the first entry of that name. A name that has not been recorded gives 0, the same as a
  // field that holds 0, so the reading step must come before the lookup and the spelling must
  // match.
  uint32_t value_of(const std::string& name) const {
    for (const auto& v : report_.values)
      if (v.name == name) return v.value;
    return 0;
  }

  uint32_t read(const std::string& name, uint32_t offset, unsigned width) {
    // A field beyond the end is still recorded, with the value 0, so the report keeps its entry
    // and later lookups find something. For read_fixed this can mean two failures for one field,
    // when the expected value is not 0.
    const bool inside = in_file(offset, width);
    if (!inside) fail(name, "lies at " + hex(offset) + ", beyond the end of the file");
    const uint32_t value = inside ? load(offset, width) : 0;
    report_.values.push_back({name, offset, value, width, {}});
    return value;
  }

  uint32_t read_fixed(const std::string& name, uint32_t offset, unsigned width, uint32_t expected,
                      const std::string& meaning = {}) {
    const uint32_t value = read(name, offset, width);
    if (value != expected)
      fail(name, "is " + hex(value) + ", must be " + hex(expected) + (meaning.empty() ? "" : " (" + meaning + ")"));
    return value;
  }

  void read_fields(uint32_t base, std::span<const field> fields, const std::string& prefix = {}) {
    for (const auto& f : fields) {
      if (f.fixed)
        read_fixed(prefix + f.name, base + f.offset, f.width, *f.fixed);
      else
        read(prefix + f.name, base + f.offset, f.width);
    }
  }

  // For values computed here, which have no offset in the file. The low 32 bits are kept, so
  // comparisons that need all 64 bits must use the original value, as check_payload does for the
  // decoded size.
  void derive(const std::string& name, uint64_t value) {
    report_.values.push_back({name, std::nullopt, static_cast<uint32_t>(value), 4, {}});
  }

  // Bytes that must spell 'expected' (NUL padding included).
  void read_text(const std::string& name, uint32_t offset, std::string_view expected) {
    // Collecting stops at the end of the file, and the shorter text then fails the comparison
    // below.
    std::string found;
    for (size_t i = 0; i < expected.size() && in_file(offset + i, 1); ++i)
      found += static_cast<char>(image_[offset + i]);
    const std::string shown = printable(found);
    // The numeric value covers at most the first four bytes: ".text" is recorded as 0x7865742e,
    // while the shown text keeps all eight bytes with their NULs.
    const unsigned width = expected.size() < 4 ? static_cast<unsigned>(expected.size()) : 4;
    report_.values.push_back({name, offset, in_file(offset, width) ? load(offset, width) : 0, width, shown});
    if (found != expected) {
      fail(name, "reads \"" + shown + "\", must be \"" + printable(expected) + "\"");
    }
  }

  // Records the failure and lets the caller go on. The message is built even when ok holds, so the
  // expressions in it must be valid in both cases.
  void expect(bool ok, const std::string& name, const std::string& message) {
    if (!ok) fail(name, message);
  }

  void check_image_header() {
    // These two bytes are checked again as part of insn0. EOR r5, r5, #0x4d000 encodes as
    // 0xe2255a4d, stored as 4d 5a 25 e2, so the instruction itself begins with "MZ". The second
    // EOR undoes the first and leaves r5 as it was.
    read_text("header.mz_signature", 0, "MZ");
    read_fixed("header.insn0", 0x00, 4, PE_MZ_INSN, "EOR r5, r5, #0x4d000");
    read_fixed("header.insn1", 0x04, 4, PE_MZ_INSN, "EOR r5, r5, #0x4d000");
    for (uint32_t i = 0; i < header_nop_count; ++i)
      read_fixed("header.nop" + std::to_string(i), 0x08 + 4 * i, 4, mov_r0_r0, "MOV r0, r0");
    read_fixed("header.branch", branch_offset, 4, branch_word(branch_offset, header_region_size),
               "B to the first byte of the code at 0x1000");
    read_fixed("header.magic", image_magic_offset, 4, BOOT_IMAGE_MAGIC);
    read_fixed("header.start_address", 0x28, 4, 0, "the link address");
    // Read without a fixed value because it depends on the file: it must equal the file's length,
    // as the image is linked at address 0.
    const uint32_t end = read("header.end_address", 0x2c, 4);
    expect(end == file_size_, "header.end_address",
           "is " + hex(end) + ", but the file ends at " + hex(file_size_));
    read_fixed("header.endian_flag", 0x30, 4, BOOT_ENDIAN_FLAG);
    read_fixed("header.extension_magic", extension_magic_offset, 4, BOOT_EXTENSION_MAGIC);
    // Kept for check_extension_table, which needs .text's end and so has to wait for the section
    // checks.
    ext_table_ = read("header.ext_table_offset", 0x38, 4);
    read_fixed("header.e_lfanew", 0x3c, 4, PE_HEADER_OFFSET, "offset of the PE header");
  }

  void check_pe_header() {
    // The explicit length keeps the two NULs; a view made from the literal alone would stop after
    // "PE".
    read_text("pe.Signature", PE_HEADER_OFFSET, std::string_view("PE\0\0", 4));
    read_fields(0, pe_fields);
    for (uint32_t i = 0; i < std::size(data_directories); ++i) {
      const std::string name = std::string("pe.") + data_directories[i];
      read_fixed(name + ".VirtualAddress", data_directories_offset + 8 * i, 4, 0, "no such table in the image");
      read_fixed(name + ".Size", data_directories_offset + 8 * i + 4, 4, 0, "no such table in the image");
    }
  }

  void check_section(uint32_t at, const std::string& group, std::string_view name, uint32_t characteristics) {
    // Section names fill 8 bytes, so ".text" is compared with three NULs after it. The name passed
    // in must not be longer than 8, or the padding length would wrap.
    read_text(group + ".Name", at, std::string(name) + std::string(8 - name.size(), '\0'));
    read_fields(at, section_fields, group + ".");
    // Compared here and not through section_fields, because that table serves both sections and
    // they need different flags.
    const uint32_t found = value_of(group + ".Characteristics");
    expect(found == characteristics, group + ".Characteristics",
           "is " + hex(found) + ", must be " + hex(characteristics));
  }

  // The rules that tie the headers to each other and to the file: each
  // section's file offset is its address, .text runs from 0x1000 up to
  // .data, .data's file contents end the file, and SizeOfImage covers the
  // bss, the start-up stack and the decompression heap beyond it.
  void check_layout_of_sections() {
    // All of these come from the report, so check_pe_header and both check_section calls must have
    // run before.
    const uint32_t code_size = value_of("pe.SizeOfCode");
    const uint32_t base_of_code = value_of("pe.BaseOfCode");
    const uint32_t base_of_data = value_of("pe.BaseOfData");
    const uint32_t image_size = value_of("pe.SizeOfImage");
    const uint32_t entry = value_of("pe.AddressOfEntryPoint");
    const uint32_t text_va = value_of("text.VirtualAddress");
    const uint32_t text_size = value_of("text.VirtualSize");
    const uint32_t data_va = value_of("data.VirtualAddress");
    const uint32_t data_raw = value_of("data.SizeOfRawData");
    const uint32_t data_size = value_of("data.VirtualSize");

    // The difference is taken in 64 bits. If BaseOfData were below BaseOfCode it would wrap to a
    // number that no 32-bit SizeOfCode can equal; in 32 bits, 0 - 0x1000 would match a SizeOfCode
    // of 0xfffff000.
    expect(code_size == uint64_t{base_of_data} - base_of_code, "pe.SizeOfCode",
           "is " + hex(code_size) + ", but .text runs from BaseOfCode " + hex(base_of_code) + " to BaseOfData " +
               hex(base_of_data));
    expect(value_of("pe.SizeOfInitializedData") == data_size, "pe.SizeOfInitializedData",
           "is " + hex(value_of("pe.SizeOfInitializedData")) + ", .data's VirtualSize is " + hex(data_size));
    expect(entry % 2 == 0, "pe.AddressOfEntryPoint", "is " + hex(entry) + ": an A32 entry point is even");
    // The end is exclusive. The first comparison keeps the subtraction from wrapping, and the
    // subtraction avoids adding address and size in 32 bits.
    expect(entry >= text_va && entry - uint64_t{text_va} < text_size, "pe.AddressOfEntryPoint",
           "is " + hex(entry) + ", outside .text [" + hex(text_va) + ", " + hex(uint64_t{text_va} + text_size) + ")");
    expect(base_of_data % section_alignment == 0, "pe.BaseOfData",
           "is " + hex(base_of_data) + ", not on a 4 KB boundary");
    expect(image_size % file_alignment == 0, "pe.SizeOfImage", "is " + hex(image_size) + ", not a multiple of 0x200");
    // bss is at least empty: the stack and the heap lie at least this far up.
    const uint64_t least_image = round_up_pow2(uint64_t{file_size_} + BOOT_STACK_SIZE + BOOT_HEAP_SIZE, file_alignment);
    // For a file of 0x9200 bytes the least size is 0x9200 + 0x1000 + 0x10000 = 0x1a200.
    expect(image_size >= least_image, "pe.SizeOfImage",
           "is " + hex(image_size) + ", below " + hex(least_image) +
               ": it must cover the bss, the 4 KB start-up stack and the 64 KB decompression heap");

    expect(text_va == base_of_code, "text.VirtualAddress",
           "is " + hex(text_va) + ", BaseOfCode is " + hex(base_of_code));
    expect(text_size == code_size, "text.VirtualSize", "is " + hex(text_size) + ", SizeOfCode is " + hex(code_size));
    expect(value_of("text.SizeOfRawData") == text_size, "text.SizeOfRawData",
           "is " + hex(value_of("text.SizeOfRawData")) + ", VirtualSize is " + hex(text_size));
    expect(value_of("text.PointerToRawData") == text_va, "text.PointerToRawData",
           "is " + hex(value_of("text.PointerToRawData")) + ", must equal VirtualAddress " + hex(text_va));

    expect(data_va == base_of_data, "data.VirtualAddress",
           "is " + hex(data_va) + ", BaseOfData is " + hex(base_of_data));
    // Together with the check above, this leaves no gap between the sections: .data begins at the
    // byte where .text ends.
    expect(data_va == uint64_t{text_va} + text_size, "data.VirtualAddress",
           "is " + hex(data_va) + ", but .text ends at " + hex(uint64_t{text_va} + text_size));
    expect(value_of("data.PointerToRawData") == data_va, "data.PointerToRawData",
           "is " + hex(value_of("data.PointerToRawData")) + ", must equal VirtualAddress " + hex(data_va));
    expect(data_raw % file_alignment == 0, "data.SizeOfRawData", "is " + hex(data_raw) + ", not a multiple of 0x200");
    expect(uint64_t{data_va} + data_raw == file_size_, "data.SizeOfRawData",
           "is " + hex(data_raw) + ": .data's file contents end at " + hex(uint64_t{data_va} + data_raw) +
               ", the file at " + hex(file_size_));
    expect(data_size >= data_raw, "data.VirtualSize",
           "is " + hex(data_size) + ", less than SizeOfRawData " + hex(data_raw));
    // VirtualSize also covers the memory that has no bytes in the file. With .data at 0x8000,
    // 0x1200 raw bytes and an image of 0x1b000, it must be 0x13000, of which 0x11e00 lie beyond
    // the file.
    expect(data_size == uint64_t{image_size} - data_va, "data.VirtualSize",
           "is " + hex(data_size) + ", but .data reaches from " + hex(data_va) + " to SizeOfImage " + hex(image_size));

    // Later scans index the image up to text_end_, so it must never pass the end of the file.
    // Headers that contradict this are ignored and the whole file is taken, which still lets the
    // extension table and payload be looked for. The subtraction cannot wrap, as run() refused
    // files shorter than the header region.
    text_end_ = text_va == header_region_size && text_size < file_size_ - header_region_size
                    ? text_va + text_size
                    : file_size_;
  }

  void check_header_padding() {
    for (uint32_t i = 0; i < pad_nop_count; ++i)
      read_fixed("pad.nop" + std::to_string(i), pad_nops_offset + 4 * i, 4, nop_word, "NOP");
    // Starts right after the two NOPs and stops at the first nonzero byte, so a damaged region
    // gives one failure and not thousands.
    for (uint32_t at = pad_nops_offset + 4 * pad_nop_count; at < header_region_size; ++at) {
      if (image_[at] != 0) {
        fail("pad.zeros", "byte " + hex(image_[at]) + " at " + hex(at) + ": the header region ends in zeros");
        break;
      }
    }
  }

  bool check_extension_table() {
    // The comparison with text_end_ must come before the subtraction, which would wrap for a table
    // beyond it.
    if (ext_table_ % 4 != 0 || ext_table_ < header_region_size || ext_table_ > text_end_ ||
        text_end_ - ext_table_ < ext_table_size) {
      fail("header.ext_table_offset",
           "is " + hex(ext_table_) + ": the extension table must lie on a 4-byte boundary inside .text");
      return false;
    }
    read_fields(ext_table_, ext_fields);
    size_word_ = value_of("ext.size_word_offset");
    const uint32_t table_end = ext_table_ + ext_table_size;
    // Header and footer are the least a stream can have, 24 bytes: a table at 0x2000 ends at
    // 0x201c, so the size word lies at 0x2034 or later. walk_back_from_footer relies on this when
    // it subtracts the footer size. No alignment is asked of the size word.
    if (size_word_ < table_end + xz::stream_header_size + xz::stream_footer_size || size_word_ > text_end_ ||
        text_end_ - size_word_ < 4) {
      fail("ext.size_word_offset", "is " + hex(size_word_) + ": the payload size word must lie in .text, after the "
                                   "extension table (ends " + hex(table_end) + ") and the payload");
      return false;
    }
    return true;
  }

  // Byte sequences of the XZ container: multi-byte integers of 7 bits each.
  std::optional<uint64_t> read_varint(uint64_t& at, uint64_t end) const {
    // Low groups come first and the top bit means that more follow: b8 17 is 0x38 + (0x17 << 7) =
    // 3000. Nine bytes give at most 63 bits. On success 'at' is left behind the number; running
    // into 'end' gives nullopt.
    uint64_t value = 0;
    for (unsigned i = 0; i < 9 && at < end; ++i) {
      const uint8_t byte = image_[at++];
      value |= uint64_t{byte & 0x7fu} << (7 * i);
      // A final zero byte after others adds nothing to the value, so such an overlong form is
      // refused; a single zero byte is the number 0.
      if ((byte & 0x80) == 0) return (byte == 0 && i > 0) ? std::nullopt : std::optional<uint64_t>(value);
    }
    return std::nullopt;
  }

  uint32_t crc32(uint64_t at, uint64_t size) const { return xz_crc32(image_.data() + at, size, 0); }

  // The caller must make sure that a whole stream header fits at 'at'. The CRC32 covers just the
  // two flag bytes after the magic, so a chance match of the magic alone is not taken for a
  // header.
  bool valid_stream_header(uint64_t at) const {
    if (!std::equal(std::begin(xz::stream_magic), std::end(xz::stream_magic), image_.begin() + at)) return false;
    return crc32(at + xz::magic_size, 2) == load(at + xz::magic_size + 2, 4);
  }

  // The stream that ends right before the size word, walked back from its
  // footer through the index: the blocks' sizes give where it starts.
  std::optional<stream_tail> walk_back_from_footer(uint64_t lowest_start) {
    const uint64_t footer = size_word_ - xz::stream_footer_size;
    if (image_[footer + 10] != xz::footer_magic[0] || image_[footer + 11] != xz::footer_magic[1]) {
      fail("payload.footer", "the 12 bytes before the size word (ext.size_word_offset " + hex(size_word_) +
                                 ") are not an XZ stream footer: no \"YZ\" at " + hex(footer + 10));
      return std::nullopt;
    }
    // The footer holds its CRC32, the backward size at +4, the flags at +8 and "YZ" at +10; the
    // CRC32 covers the six bytes in between.
    if (crc32(footer + 4, 6) != load(footer, 4)) {
      fail("payload.footer", "the stream footer at " + hex(footer) + " fails its CRC32");
      return std::nullopt;
    }
    stream_tail tail;
    tail.flags = static_cast<uint16_t>(load(footer + 8, 2));
    // Stored as a count of 4-byte units less one: 2 stands for an index of 12 bytes. Widening
    // first keeps the largest stored value from wrapping.
    const uint64_t index_size = (uint64_t{load(footer + 4, 4)} + 1) * 4;
    // Written as a sum, so that an index size larger than the footer's offset is caught before it
    // is subtracted.
    if (index_size + lowest_start + xz::stream_header_size > footer) {
      fail("payload.index", "the footer's backward size " + hex(index_size) + " reaches before the payload area");
      return std::nullopt;
    }
    const uint64_t index = footer - index_size;
    const uint64_t crc_at = footer - 4;
    uint64_t at = index;
    const auto bad_index = [&](const std::string& why) {
      fail("payload.index", "the stream index at " + hex(index) + " " + why);
      return std::nullopt;
    };
    // An index size of 4 leaves room for the CRC32 alone. This read is still inside the file, and
    // the record count below then fails because 'at' has passed crc_at.
    if (image_[at++] != 0) return bad_index("does not begin with the index indicator 0");
    const auto records = read_varint(at, crc_at);
    if (!records) return bad_index("has no record count");
    uint64_t blocks_size = 0;
    // The count comes from the file and may be huge, but a good record uses up at least two bytes
    // before crc_at, so the loop ends with a bad record at the latest there.
    for (uint64_t i = 0; i < *records; ++i) {
      const auto unpadded = read_varint(at, crc_at);
      const auto uncompressed = read_varint(at, crc_at);
      // Besides refusing absurd sizes, these limits keep both 64-bit sums below from overflowing.
      if (!unpadded || !uncompressed || *unpadded > footer || *uncompressed > UINT32_MAX)
        return bad_index("has a bad record " + std::to_string(i));
      // The index lists sizes without block padding, while blocks in the stream fill up to a
      // multiple of 4: 0x2f01 counts as 0x2f04.
      blocks_size += round_up_pow2(*unpadded, 4);
      tail.uncompressed += *uncompressed;
      tail.records.push_back({*unpadded, *uncompressed});
    }
    while (at < crc_at && image_[at] == 0) ++at;
    // Zeros before the CRC32 are padding; any other byte means that the record count and the index
    // size disagree.
    if (at != crc_at) return bad_index("does not end where the footer's backward size says");
    if (crc32(index, crc_at - index) != load(crc_at, 4)) return bad_index("fails its CRC32");
    if (blocks_size + xz::stream_header_size + lowest_start > index)
      return bad_index("lists blocks larger than the payload area");
    tail.blocks = *records;
    // Example: with the size word at 0x5000 the footer is at 0x4ff4, a 12-byte index at 0x4fe8,
    // and one block of 0x2f04 padded bytes puts the start at 0x4fe8 - 0x2f04 - 12 = 0x20d8. The
    // check above keeps this from falling below lowest_start.
    tail.start = index - blocks_size - xz::stream_header_size;
    return tail;
  }

  void check_payload() {
    const uint32_t table_end = ext_table_ + ext_table_size;
    const uint32_t size_word = load(size_word_, 4);

    // The first stream header after the extension table, found by search...
    std::optional<uint32_t> found;
    // Goes byte by byte, since the stream may start at any offset.
    for (uint32_t at = table_end; at + xz::stream_header_size + xz::stream_footer_size <= size_word_; ++at) {
      if (valid_stream_header(at)) {
        found = at;
        break;
      }
    }
    // ... must be where the stream that ends at the size word begins.
    const auto tail = walk_back_from_footer(table_end);
    if (!found) fail("payload.start", "no XZ stream header between the extension table and the size word");
    // The start derived from the footer wins over the one found by search; the latter serves the
    // report when the footer or index is unusable.
    payload_start_ = tail ? std::optional<uint32_t>(static_cast<uint32_t>(tail->start)) : found;
    if (payload_start_) {
      report_.values.push_back({"payload.start", *payload_start_, *payload_start_, 4, {}});
      derive("payload.stream_size", size_word_ - *payload_start_);
    }
    report_.values.push_back({"payload.end", size_word_, size_word_, 4, {}});
    report_.values.push_back({"payload.size_word", size_word_, size_word, 4, {}});
    // Without a sound index there is nothing to compare the size word, the check type or the start
    // with; the walk back has already recorded why.
    if (!tail) return;
    const uint32_t start = *payload_start_;
    derive("payload.blocks", tail->blocks);
    derive("payload.uncompressed_size", tail->uncompressed);
    derive("payload.check", tail->flags >> 8);

    // An empty 'found' also differs from start, hence the "none" in the message.
    if (found != start)
      fail("payload.start", "the stream that ends at the size word begins at " + hex(start) +
                                ", but the first XZ stream header after the extension table lies at " +
                                (found ? hex(*found) : std::string("none")));
    if (!valid_stream_header(start)) {
      fail("payload.start", "no valid XZ stream header at " + hex(start));
    } else if (load(start + 6, 2) != tail->flags) {
      fail("payload.footer", "the footer's stream flags differ from the header's");
    }
    const uint32_t check = tail->flags >> 8;
    expect(check == xz::check_none || check == xz::check_crc32, "payload.check",
           "is " + std::to_string(check) + ": the decoder takes only the integrity checks none (0) and CRC32 (1)");
    expect(tail->uncompressed == size_word, "payload.size_word",
           "is " + hex(size_word) + ", but the stream decodes to " + hex(tail->uncompressed) + " bytes");
    // Filled in whenever the index could be read, even if checks above failed, so a user of the
    // payload must look at the failures too.
    report_.payload = payload_place{start, size_word_, size_word, static_cast<uint8_t>(check), tail->records};

    // A size word at 0x5000 ends at 0x5004 and puts .data at 0x6000; one at 0x4ffc ends on the
    // boundary, so .data starts right there at 0x5000.
    const uint64_t data_start = round_up_pow2(uint64_t{size_word_} + 4, section_alignment);
    expect(value_of("pe.BaseOfData") == data_start, "pe.BaseOfData",
           "is " + hex(value_of("pe.BaseOfData")) + ": .data starts at the first 4 KB boundary after the size word, " +
               hex(data_start));
    for (uint64_t at = size_word_ + 4; at < text_end_; ++at) {
      if (image_[at] != 0) {
        fail("payload.end", "byte " + hex(image_[at]) + " at " + hex(at) + ": only zeros follow the size word");
        break;
      }
    }
  }

  // Repeats the main bounds under "derived." names. It runs after failed checks as well, so the
  // numbers are what the headers claim, not what was confirmed.
  void report_bounds() {
    const uint32_t data_va = value_of("data.VirtualAddress");
    derive("derived.file_size", file_size_);
    derive("derived.end_address", value_of("header.end_address"));
    derive("derived.ext_table_offset", ext_table_);
    derive("derived.text_end", text_end_);
    derive("derived.data_start", data_va);
    derive("derived.data_raw_size", value_of("data.SizeOfRawData"));
    derive("derived.data_virtual_size", value_of("data.VirtualSize"));
    derive("derived.image_size", value_of("pe.SizeOfImage"));
    derive("derived.memory_beyond_file", value_of("pe.SizeOfImage") - uint64_t{file_size_});
    if (payload_start_) {
      // What lies between the extension table and the payload: with the table at 0x2000 and the
      // payload at 0x20d8 this is 0xd8 - 0x1c = 0xbc.
      derive("derived.rodata_size", *payload_start_ - uint64_t{ext_table_} - ext_table_size);
      derive("derived.bytes_before_payload", *payload_start_);
      // Takes away the stream and its 4-byte size word: 0x9200 - (0x5004 - 0x20d8) = 0x62d4.
      derive("derived.size_without_payload", file_size_ - (uint64_t{size_word_} + 4 - *payload_start_));
    }
  }
};

} // namespace

std::string hex(uint64_t value) {
  // The longest result, "0x" with 16 digits and the final NUL, takes 19 bytes.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
  return buf;
}

// Returns the reason for refusal, worded to follow the file's name or the like, and nullopt if the
// file may be inspected.
std::optional<std::string> not_a_boot_image(std::span<const uint8_t> file) {
  if (file.empty()) return "it is empty";
  // Also guards the two reads below, the later of which ends at 0x38.
  if (file.size() < image_header_size)
    return "it is " + std::to_string(file.size()) + " bytes long, shorter than the 64-byte image header";
  const auto word_at = [&](size_t at) {
    // Bytes are widened before shifting; as plain int, a byte from 0x80 up shifted by 24 would
    // reach the sign bit.
    return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
           uint32_t{file[at + 3]} << 24;
  };
  // One matching magic is enough, so an image with the other one damaged still reaches the
  // inspector, which reports the damaged word.
  if (word_at(image_magic_offset) != BOOT_IMAGE_MAGIC && word_at(extension_magic_offset) != BOOT_EXTENSION_MAGIC)
    return "neither the image magic " + hex(BOOT_IMAGE_MAGIC) + " at " + hex(image_magic_offset) +
           " nor the extension magic " + hex(BOOT_EXTENSION_MAGIC) + " at " + hex(extension_magic_offset);
  return std::nullopt;
}

layout_report inspect_image(std::span<const uint8_t> image) {
  // Must come before the inspector runs, as its header, footer and index checks call xz_crc32.
  xz_crc32_init();
  return inspector(image).run();
}

} // namespace boot_tools
