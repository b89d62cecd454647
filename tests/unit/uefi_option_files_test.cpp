// SPDX-License-Identifier: BSD-2-Clause
// Device-tree sources: files named by "dtb=" in the UTF-16 load options
// (name parsing, joining, buffer growth, every failure and its clean-up)
// and the firmware's tree from the configuration table.
#include <libfdt.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_file_system.h"
#include "tests/support/call_sweep.h"
#include "tests/support/case_name.h"
#include "tests/support/damaged_trees.h"
#include "tests/support/fake_firmware.h"
#include "uefi/memory.h"
#include "uefi/firmware_tree.h"
#include "uefi/option_files.h"

namespace boot_test {
namespace {

// Start value of both destinations. It tells "never written" from a written 0, which is what a
// successful load without any file data stores.
constexpr uint32_t untouched = 0xdeadbeef;
constexpr uint32_t no_limit = 0xffffffff;

// Makes repeatable test data. The product alone would repeat every 256 bytes once cut to a byte;
// adding i >> 8 shifts each following block by one, so byte 256 is seed + 1 and not seed again.
// Data copied from the wrong block therefore shows up.
bytes pattern(size_t n, uint8_t seed) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return b;
}

// Address and size begin as the sentinel, so a failed load can be checked for leaving them alone.
// The status has no default and is filled in by load().
struct load_result {
  EFI_STATUS status;
  uint32_t address = untouched;
  uint32_t size = untouched;
};

// Runs one load with the prefix the tests share. The 8 matches the four UTF-16 units of the prefix
// at two bytes each, without the terminator.
load_result load(fake_firmware& fw, uint32_t limit = no_limit) {
  load_result r;
  r.status = load_option_files(&fw.loaded_image(), u"dtb=", 8, limit, &r.address, &r.size);
  return r;
}

// Copies the joined files out of the pages. Call it only after a successful load that gave a
// buffer, and before the pages are freed.
bytes loaded_bytes(const load_result& r) {
  auto* p = static_cast<const uint8_t*>(physical_pointer(r.address));
  return bytes(p, p + r.size);
}

// ------------------------------------------------------------ name parsing

struct name_case {
  const char* what;
  std::u16string options;
  // Names expected at the open call, in order, after leading separators are dropped and slashes
  // turned; empty if nothing may be opened.
  std::vector<std::u16string> opened;
};

// The longest name taken whole; one more unit is left for the prefix search.
const std::u16string long_name(255, u'n');

// Only a space, a line feed, a NUL or the length cut ends a name, which is why "a.dtbdtb=b.dtb"
// stays one name. After a cut the search goes on at the very next unit: 255 times n followed by
// "dtb=b.dtb" yields a second file, while a following "xyz" is passed over until the next prefix.
const name_case name_cases[] = {
    {"no prefix", u"root=/dev/vda quiet", {}},
    {"prefix last with nothing after it", u"quiet dtb=", {}},
    {"prefix is case sensitive", u"DTB=a.dtb Dtb=a.dtb", {}},
    {"one file", u"dtb=a.dtb", {u"a.dtb"}},
    {"inside a longer word", u"xdtb=a.dtb", {u"a.dtb"}},
    {"leading separators skipped", u"dtb=//boot/a.dtb", {u"boot\\a.dtb"}},
    {"leading backslashes skipped", u"dtb=\\\\a.dtb", {u"a.dtb"}},
    {"slash becomes backslash", u"dtb=a/b", {u"a\\b"}},
    {"space ends the name", u"dtb=a.dtb b.dtb", {u"a.dtb"}},
    {"two files", u"dtb=a.dtb dtb=b.dtb", {u"a.dtb", u"b.dtb"}},
    {"line feed ends the name", u"dtb=a.dtb\ndtb=b.dtb", {u"a.dtb", u"b.dtb"}},
    {"NUL ends the name", std::u16string(u"dtb=a.dtb") + u'\0' + u"dtb=b.dtb", {u"a.dtb", u"b.dtb"}},
    {"tab is kept", u"dtb=a.dtb\tx", {u"a.dtb\tx"}},
    {"carriage return is kept", u"dtb=a.dtb\r", {u"a.dtb\r"}},
    {"name cut at 255 units, search resumes", u"dtb=" + long_name + u"dtb=b.dtb", {long_name, u"b.dtb"}},
    {"cut name's rest is not a name", u"dtb=" + long_name + u"xyz dtb=b.dtb", {long_name, u"b.dtb"}},
    {"prefix right after a name", u"dtb=a.dtb dtb=a.dtbdtb=b.dtb", {u"a.dtb", u"a.dtbdtb=b.dtb"}},
};

class OptionFileNames : public ::testing::TestWithParam<name_case> {};

TEST_P(OptionFileNames, OpensTheNamedFiles) {
  const name_case& c = GetParam();
  fake_firmware fw;
  fake_file_system fs(fw);
  bytes expected;
  // The first file has 101 bytes from seed 1 and the second 102 bytes from seed 2, so swapped,
  // repeated or missing files change both the size and the bytes.
  uint8_t seed = 1;
  for (auto& name : c.opened) {
    bytes data = pattern(100 + seed, seed);
    fs.add_file(name, data);
    expected.insert(expected.end(), data.begin(), data.end());
    ++seed;
  }
  fw.set_load_options(c.options);

  load_result r = load(fw);
  // Has to stop the test on failure, because the checks below read memory at r.address.
  ASSERT_EQ(r.status, EFI_SUCCESS) << fw.console_text();
  EXPECT_EQ(fs.opened, c.opened);
  EXPECT_EQ(r.size, expected.size());
  // No name is still a success, and both destinations are written with 0 instead of keeping the
  // sentinel.
  if (c.opened.empty()) {
    EXPECT_EQ(r.address, 0u);
    EXPECT_EQ(fs.volumes_opened, 0u) << "no volume without a name";
    EXPECT_TRUE(fw.page_allocations().empty());
  } else {
    EXPECT_EQ(loaded_bytes(r), expected);
    EXPECT_EQ(fs.volumes_opened, 1u) << "one volume for all files";
    for (auto& call : fs.open_calls) {
      EXPECT_EQ(call.mode, EFI_FILE_MODE_READ);
      EXPECT_EQ(call.attributes, 0u);
    }
    // The fixed fields of EFI_FILE_INFO take 80 bytes, and 512 more hold a name of 256 UTF-16
    // units including its NUL.
    for (UINTN s : fs.info_sizes) EXPECT_EQ(s, 592u);
    // After a success the pages belong to the caller, so the test has to give them back.
    free_covering_pages(r.size, r.address);
  }
  EXPECT_EQ(fw.console_text(), "");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

INSTANTIATE_TEST_SUITE_P(LoadOptions, OptionFileNames, ::testing::ValuesIn(name_cases), case_name());

// The options are read as raw bytes: an odd last byte is ignored and they
// need not be aligned.
TEST(OptionFiles, RawLoadOptions) {
  struct raw_case {
    const char* what;
    std::u16string text;
    size_t offset;    // bytes before the options
    size_t cut;       // bytes left off their end
    std::u16string opened;
  };
  // In the first row "dtb=ab" is 12 bytes; cutting one leaves 11, which is five whole units, so
  // the name is "a". In the second row the text starts one byte into the buffer, which puts its
  // 16-bit units at odd addresses.
  const raw_case cases[] = {
      {"odd last byte", u"dtb=ab", 0, 1, u"a"},
      {"unaligned", u"x dtb=/boot/a.dtb", 1, 0, u"boot\\a.dtb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_firmware fw;
    fake_file_system fs(fw);
    fs.add_file(c.opened, pattern(10, 3));
    // A byte vector filled by memcpy allows the odd start, where storing through a char16_t
    // pointer would be undefined. It must outlive the load, since LoadOptions points into it.
    std::vector<uint8_t> raw(c.offset + c.text.size() * 2);
    std::memcpy(raw.data() + c.offset, c.text.data(), c.text.size() * 2);
    fw.loaded_image().LoadOptions = raw.data() + c.offset;
    fw.loaded_image().LoadOptionsSize = static_cast<UINT32>(c.text.size() * 2 - c.cut);
    load_result r = load(fw);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(fs.opened, std::vector<std::u16string>{c.opened});
    free_covering_pages(r.size, r.address);
  }
}

// Each call gets one null and one usable destination. The usable one must keep its sentinel too,
// and the empty call list shows that the refusal comes before any firmware service is used.
TEST(OptionFiles, NullDestinationsAreRefusedBeforeAnything) {
  fake_firmware fw;
  fake_file_system fs(fw);
  fw.set_load_options(u"dtb=a");
  uint32_t value = untouched;
  EXPECT_EQ(load_option_files(&fw.loaded_image(), u"dtb=", 8, no_limit, nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_option_files(&fw.loaded_image(), u"dtb=", 8, no_limit, &value, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, untouched);
  EXPECT_TRUE(fw.calls().empty());
  EXPECT_EQ(fw.console_text(), "");
}

// ------------------------------------------------------------ joining and growth

std::vector<std::string> page_calls(const fake_firmware& fw) {
  // Keeps just the page services, in call order. Growth then reads as allocate, allocate, free:
  // the new buffer is taken while the old one still holds the data to copy.
  std::vector<std::string> out;
  for (auto& name : fw.call_names())
    if (name == "BS.AllocatePages" || name == "BS.FreePages") out.push_back(name);
  return out;
}

struct growth_case {
  const char* what;
  std::vector<size_t> sizes;
  std::vector<std::string> page_calls;
  // Size of the single allocation left at the end, which is the total of the files rounded up to
  // whole pages; 0 means no allocation at all.
  uint32_t pages_held;
};

// With 4096-byte pages, 4000 + 96 fills one page exactly and 4000 + 97 needs a second. For three
// files, 5000 bytes take two pages, 10000 need three, and 10100 still fit into 12288, so the last
// file causes no page call.
const growth_case growth_cases[] = {
    {"second file needs a second page", {3000, 2000}, {"BS.AllocatePages", "BS.AllocatePages", "BS.FreePages"}, 2},
    {"second file fits the first page", {1000, 2000}, {"BS.AllocatePages"}, 1},
    {"exactly one page", {4000, 96}, {"BS.AllocatePages"}, 1},
    {"one byte over a page", {4000, 97}, {"BS.AllocatePages", "BS.AllocatePages", "BS.FreePages"}, 2},
    {"empty files add nothing", {0, 0}, {}, 0},
    {"empty file first", {0, 5000}, {"BS.AllocatePages"}, 2},
    {"three files", {5000, 5000, 100}, {"BS.AllocatePages", "BS.AllocatePages", "BS.FreePages"}, 3},
};

class OptionFileGrowth : public ::testing::TestWithParam<growth_case> {};

TEST_P(OptionFileGrowth, JoinsFilesInOneBuffer) {
  const growth_case& c = GetParam();
  fake_firmware fw;
  fake_file_system fs(fw);
  std::u16string options;
  bytes expected;
  for (size_t i = 0; i < c.sizes.size(); ++i) {
    // Names are f0, f1 and so on; a single digit is enough for up to ten files.
    std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + i));
    bytes data = pattern(c.sizes[i], uint8_t(7 * i + 1));
    fs.add_file(name, data);
    expected.insert(expected.end(), data.begin(), data.end());
    // The space ends the name, so the next prefix is not swallowed by it.
    options += u"dtb=" + name + u" ";
  }
  fw.set_load_options(options);

  load_result r = load(fw);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(page_calls(fw), c.page_calls);
  EXPECT_EQ(r.size, expected.size());
  auto pages = fw.page_allocations();
  if (c.pages_held == 0) {
    EXPECT_EQ(r.address, 0u) << "only empty files: no tree from the options";
    EXPECT_TRUE(pages.empty());
  } else {
    ASSERT_EQ(pages.size(), 1u) << "the old buffer is given back after the copy";
    EXPECT_EQ(pages[0].address, r.address);
    EXPECT_EQ(pages[0].pages, c.pages_held);
    EXPECT_EQ(pages[0].type, EfiLoaderData);
    EXPECT_EQ(loaded_bytes(r), expected) << "each file starts right after the previous one";
    free_covering_pages(r.size, r.address);
  }
  // Holds for the row of empty files as well: the name alone causes the volume to be opened,
  // whatever the file sizes.
  EXPECT_EQ(fs.volumes_opened, 1u);
  EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

INSTANTIATE_TEST_SUITE_P(Files, OptionFileGrowth, ::testing::ValuesIn(growth_cases), case_name());

TEST(OptionFiles, ReadsInAsManyStepsAsTheFirmwareNeeds) {
  fake_firmware fw;
  fake_file_system fs(fw);
  bytes data = pattern(1000, 5);
  // At most 300 bytes per read turns 1000 bytes into reads of 300, 300, 300 and 100. The count of
  // four also shows that no further read is made once the size is reached.
  fs.add_file(u"a", data).read_chunk = 300;
  fw.set_load_options(u"dtb=a");
  load_result r = load(fw);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(loaded_bytes(r), data);
  auto names = fw.call_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "File.Read"), 4);
  free_covering_pages(r.size, r.address);
}

TEST(OptionFiles, BufferStaysBelowTheLimit) {
  fake_firmware fw;
  fake_file_system fs(fw);
  fs.add_file(u"a", pattern(6000, 5));
  fw.set_load_options(u"dtb=a");
  // The extra 0x800 puts the limit in the middle of a page, so the partly covered page at the top
  // must not be used.
  const uint32_t limit = fw.memory_base() + (64u << 20) + 0x800;
  load_result r = load(fw, limit);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  // The limit is the last usable address, so limit + 1, rounded down to a page, is the highest end
  // allowed. The 6000 bytes occupy two pages, hence the 2 * page_size.
  EXPECT_LE(r.address + 2 * page_size, (limit + 1) & ~(page_size - 1));
  free_covering_pages(r.size, r.address);
}

// ------------------------------------------------------------ failures

// Nothing may be left behind: no pages, no pool, every handle closed (the
// file system checks the handles when it goes).
void expect_nothing_left(const fake_firmware& fw, const load_result& r) {
  EXPECT_EQ(r.address, untouched) << "destinations are not written on failure";
  EXPECT_EQ(r.size, untouched);
  EXPECT_TRUE(fw.page_allocations().empty()) << "buffer not released";
  EXPECT_TRUE(fw.pool_allocations().empty());
  EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
}

struct failure_file {
  std::u16string name;
  size_t size;
  std::optional<uint64_t> file_size;       // what GetInfo reports, if not the size
  std::optional<std::u16string> info_name;  // the name in the information
  size_t overstated = 0;                    // bytes each Read reports beyond what it delivers
};

struct failure_case {
  const char* what;
  std::u16string options;
  std::vector<failure_file> files;
  EFI_STATUS status;
  // The whole console text, so a second message or a missing prefix fails the test.
  const char* message;
};

const failure_case failure_cases[] = {
    {"information larger than the buffer", u"dtb=a dtb=b",
     {{u"a", 10, {}, {}}, {u"b", 10, {}, std::u16string(256, u'b')}}, EFI_BUFFER_TOO_SMALL,
     "EFI stub: ERROR: Failed to get file info\n"},
    {"empty name is opened as such", u"dtb= x", {}, EFI_NOT_FOUND, "EFI stub: ERROR: Failed to open file: \n"},
    {"missing file named in the message", u"dtb=a dtb=boot/missing.dtb", {{u"a", 5000, {}, {}}}, EFI_NOT_FOUND,
     "EFI stub: ERROR: Failed to open file: boot\\missing.dtb\n"},
    // Implementer's choice: a file shorter than its information says ends
    // the read loop like a failed read instead of spinning forever.
    {"file shorter than its size", u"dtb=a dtb=b", {{u"a", 3000, {}, {}}, {u"b", 100, 150, {}}}, EFI_END_OF_FILE,
     "EFI stub: ERROR: Failed to read file\n"},
    {"read reports more than asked", u"dtb=a dtb=b", {{u"a", 3000, {}, {}}, {u"b", 100, {}, {}, 1}},
     EFI_BAD_BUFFER_SIZE, "EFI stub: ERROR: Failed to read file\n"},
};

class OptionFileFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(OptionFileFailure, PrintsOneMessageAndLeavesNothing) {
  const failure_case& c = GetParam();
  fake_firmware fw;
  fake_file_system fs(fw);
  for (auto& f : c.files) {
    auto& file = fs.add_file(f.name, pattern(f.size, 1));
    if (f.file_size) file.file_size = *f.file_size;
    if (f.info_name) file.info_name = *f.info_name;
    file.overstated = f.overstated;
  }
  fw.set_load_options(c.options);
  load_result r = load(fw);
  EXPECT_EQ(r.status, c.status) << status_name(r.status);
  EXPECT_EQ(fw.console_text(), c.message);
  expect_nothing_left(fw, r);
}

INSTANTIATE_TEST_SUITE_P(Files, OptionFileFailure, ::testing::ValuesIn(failure_cases), case_name());

// Implementer's choice: files whose total would make the page-rounded size
// wrap in 32 bits are refused before anything is read into the buffer.
TEST(OptionFiles, TotalThatWouldWrapIsRefusedBeforeReading) {
  struct wrap_case {
    uint64_t first, second;
  };
  // The first total is 0xfffff001, the smallest that rounds up to 0x100000000 and becomes 0 in 32
  // bits; one byte less is already a page multiple. In the second row the sum itself wraps, to
  // 4999. The third reaches the same total as the first with no buffer held yet.
  const wrap_case cases[] = {{5000, 0xfffff000u - 5000 + 1}, {5000, 0xffffffffu}, {0, 0xfffff001u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.second);
    fake_firmware fw;
    fake_file_system fs(fw);
    fs.add_file(u"a", pattern(c.first, 1));
    // Only the reported size is huge; the file itself has ten bytes, so the test needs no large
    // memory.
    fs.add_file(u"b", pattern(10, 2)).file_size = c.second;
    fw.set_load_options(u"dtb=a dtb=b");
    load_result r = load(fw);
    EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to allocate memory for files\n");
    auto names = fw.call_names();
    // One read belongs to "a". When "a" is empty there is nothing to fetch, and no read is made at
    // all.
    EXPECT_EQ(std::count(names.begin(), names.end(), "File.Read"), c.first ? 1 : 0) << "b is never read";
    expect_nothing_left(fw, r);
  }
}

TEST(OptionFiles, HighWordOfTheFileSizeIsIgnored) {
  fake_firmware fw;
  fake_file_system fs(fw);
  bytes data = pattern(100, 1);
  // The low 32 bits are 60, so just the first 60 of the 100 bytes are loaded and reported.
  fs.add_file(u"a", data).file_size = (uint64_t(1) << 32) + 60;
  fw.set_load_options(u"dtb=a");
  load_result r = load(fw);
  ASSERT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.size, 60u);
  EXPECT_EQ(loaded_bytes(r), bytes(data.begin(), data.begin() + 60));
  free_covering_pages(r.size, r.address);
}

// Every firmware call of a two-file load with growth, failed in turn: the
// right message once, the status passed on, nothing left behind. FreePages
// and Close failures are ignored by design.
TEST(OptionFiles, EveryFailingCallCleansUp) {
  // Shared by the recording run and every failing run, so that call k of a service is the same
  // call in both. The 3000 and 2000 bytes outgrow one page, which brings a second allocation and a
  // release into the sweep.
  auto prepare = [](fake_firmware& fw, fake_file_system& fs) {
    fs.add_file(u"a", pattern(3000, 1));
    fs.add_file(u"b", pattern(2000, 2));
    fw.set_load_options(u"dtb=a dtb=b");
  };
  std::vector<std::pair<std::string, unsigned>> sweep;
  {
    fake_firmware fw;
    fake_file_system fs(fw);
    prepare(fw, fs);
    load_result r = load(fw);
    ASSERT_EQ(r.status, EFI_SUCCESS);
    // Taken before the test frees the pages itself, so that this release is not counted as a call
    // of the loader.
    sweep = numbered_calls(fw);
    free_covering_pages(r.size, r.address);
  }
  // File.Open is absent because its message carries the file name. A service without an entry
  // makes at() throw below, so a new firmware call needs its message added here.
  const std::map<std::string, std::string> messages = {
      {"BS.HandleProtocol", "ERROR: Failed to handle fs_proto\n"},
      {"SFS.OpenVolume", "ERROR: Failed to open volume\n"},
      {"File.GetInfo", "ERROR: Failed to get file info\n"},
      {"BS.AllocatePages", "ERROR: Failed to allocate memory for files\n"},
      {"File.Read", "ERROR: Failed to read file\n"},
  };
  for (auto& [service, k] : sweep) {
    SCOPED_TRACE(service + " #" + std::to_string(k));
    fake_firmware fw;
    fake_file_system fs(fw);
    prepare(fw, fs);
    fw.fail_service(service, k, EFI_DEVICE_ERROR);
    load_result r = load(fw);
    if (service == "BS.FreePages" || service == "File.Close") {
      EXPECT_EQ(r.status, EFI_SUCCESS);
      // If releasing the old buffer failed, it is still held beside the new one, so every
      // remaining allocation is freed and not just the range in r.
      for (auto& p : fw.page_allocations()) fw.boot().FreePages(p.address, p.pages);
      continue;
    }
    EXPECT_EQ(r.status, EFI_DEVICE_ERROR);
    // Files are opened in option order, so the first open is "a" and the second is "b".
    std::string message = service == "File.Open" ? std::string("ERROR: Failed to open file: ") + (k == 1 ? "a" : "b") + "\n"
                                                 : messages.at(service);
    EXPECT_EQ(fw.console_text(), "EFI stub: " + message);
    expect_nothing_left(fw, r);
  }
}

// ------------------------------------------------------------ firmware tree

TEST(FirmwareTree, ValidTreeIsUsedInPlace) {
  fake_firmware fw;
  bytes tree(512);
  ASSERT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size())), 0);
  void* placed = fw.firmware_copy(tree);
  fw.set_configuration_table(EFI_DTB_TABLE_GUID, placed);
  uint32_t size = untouched;
  // Expecting the address of the placed tree itself rules out a copy made elsewhere; the size has
  // to agree with the tree's own header.
  EXPECT_EQ(dtb_from_config_table(&size), physical_address(placed));
  EXPECT_EQ(size, fdt_totalsize(placed));
  EXPECT_EQ(fw.console_text(), "");
}

// Two steps on one firmware: without a table entry the result is 0 and silent, with a damaged tree
// it is 0 and one message. The size is checked at the end and so covers both steps.
TEST(FirmwareTree, AbsentOrInvalidTreeGivesNothing) {
  fake_firmware fw;
  uint32_t size = untouched;
  EXPECT_EQ(dtb_from_config_table(&size), 0u);
  EXPECT_EQ(fw.console_text(), "");

  bytes tree(512);
  ASSERT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size())), 0);
  // A device tree starts with the big-endian magic 0xd00dfeed, so this turns its first byte from
  // 0xd0 into 0xd1 and leaves the rest valid.
  tree[0] ^= 0x01;  // magic
  fw.set_configuration_table(EFI_DTB_TABLE_GUID, fw.firmware_copy(tree));
  EXPECT_EQ(dtb_from_config_table(&size), 0u);
  EXPECT_EQ(size, untouched);
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
}

// A structure block that libfdt would walk forever or past its end is an
// invalid tree: reported and left alone, as for a bad header.
TEST(FirmwareTree, DamagedStructureBlockGivesNothing) {
  for (std::size_t i = 0; i < tree_damage_count; ++i) {
    SCOPED_TRACE(tree_damages[i].name);
    fake_firmware fw;
    fw.set_configuration_table(EFI_DTB_TABLE_GUID, fw.firmware_copy(damaged_tree("uefi_board", tree_damages[i])));
    uint32_t size = untouched;
    EXPECT_EQ(dtb_from_config_table(&size), 0u);
    EXPECT_EQ(size, untouched);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
  }
}

}  // namespace
}  // namespace boot_test
