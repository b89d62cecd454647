// SPDX-License-Identifier: BSD-2-Clause
// The command line from the load options: first line only, UTF-8 lengths,
// the 1024-byte limit and its cut point, surrogates, pool use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <algorithm>

#include "tests/support/test_support.h"
#include "tests/support/text_firmware.h"
#include "uefi/command_line.h"

namespace {

using boot_test::text_firmware;
using namespace std::string_literals;

// Load options in a buffer of exactly their size (no NUL after them), so
// that a read past LoadOptionsSize is an overrun the sanitizers report.
struct load_options {
  std::unique_ptr<uint8_t[]> bytes;
  EFI_LOADED_IMAGE_PROTOCOL image{};

  explicit load_options(const std::u16string& units, std::optional<uint32_t> size = {}) {
    // The size is in bytes, two for a unit; a given size replaces the real one.
    uint32_t n = size.value_or(static_cast<uint32_t>(units.size() * 2));
    // With size 0 the pointer is still not null, so such a row tests the size alone; a null
    // pointer has its own test.
    bytes.reset(new uint8_t[n ? n : 1]);
    // The size may end inside a unit: 5 bytes of u"abc" are a, b and half of c. The minimum keeps
    // the copy within both the text and the buffer.
    std::memcpy(bytes.get(), units.data(), std::min<size_t>(n, units.size() * 2));
    image.LoadOptions = bytes.get();
    image.LoadOptionsSize = n;
  }
};

struct CommandLineTest : ::testing::Test {
  text_firmware firmware{boot_test::add_test_failure};

  // The converted text, or "<null>"; the buffer goes back to the pool.
  std::string convert(EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* size) {
    char* cmdline = command_line_from_load_options(image, size);
    if (!cmdline) return "<null>";
    // Copied up to the first NUL, before the release ends the buffer's life. The length thus comes
    // from the terminator and is checked apart from *size.
    std::string text(cmdline);
    firmware.release(cmdline);
    return text;
  }
};

// The message as the console gets it, with the line feed already turned into \r\n. It is plain
// ASCII, so widening char by char is exact.
std::u16string too_long_message(int cut_point) {
  std::string text = "ERROR: Command line is too long: truncated to " + std::to_string(cut_point) +
                     " bytes\r\n";
  return std::u16string(text.begin(), text.end());
}

std::u16string ascii(size_t n, char16_t c = u'x') { return std::u16string(n, c); }
std::string bytes(size_t n, char c = 'x') { return std::string(n, c); }

struct line_case {
  const char* what;
  std::u16string units;
  std::string expected;
  // Zero differs from unset: 0 expects a message and an empty line, unset expects no output.
  std::optional<int> cut_point = {};  // the message's number, when one is printed
  std::optional<int32_t> size = {};   // when it is not the text's length + 1
  std::optional<uint32_t> options_size = {};
};

TEST_F(CommandLineTest, ConvertsTheFirstLineAndCutsAtTheLimit) {
  // The line and its NUL must fit in 1024 bytes: 1023 stay whole, but "ab " and 1021 letters make
  // 1024 and are cut before the space, leaving 2 bytes and a size of 3. Without usable white space
  // nothing is kept. The s suffix keeps what follows an embedded NUL. In the row with size 5 the
  // text and its NUL take just 2 of the bytes allocated.
  const line_case cases[] = {
      {"empty", u"", ""},
      {"size 0", u"ab", "", {}, {}, 0},
      {"size 1", u"ab", "", {}, {}, 1},
      {"odd last byte ignored", u"abc", "ab", {}, {}, 5},
      {"first unit NUL", u"\0ab"s, ""},
      {"first unit line feed", u"\nab", ""},
      {"stops at NUL", u"ab\0cd"s, "ab"},
      {"stops at line feed", u"one two\nthree", "one two"},
      {"keeps carriage return", u"ab\r\n", "ab\r"},
      {"no terminator needed", u"abc", "abc"},
      {"text after the line is not counted", u"ab\n" + ascii(2000), "ab"},
      {"UTF-8 lengths", u"a\u00e9\u20ac\U0001F600", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"high surrogate as last unit dropped", u"ab\xd800", "ab"},
      {"lone low surrogate", u"\xdc00z", "\xef\xbf\xbdz"},
      {"high surrogate without low", u"\xd800z", "\xef\xbf\xbdz"},
      {"unpaired high surrogate before the line end", u"a\xd800\n", "a", {}, 5},
      {"1023 bytes stay whole", ascii(1023), bytes(1023)},
      {"1023 bytes with a 3-byte character", ascii(1020) + u"\u20ac", bytes(1020) + "\xe2\x82\xac"},
      {"1024 bytes without white space", ascii(1024), "", 0},
      {"1024th byte an unquoted space", ascii(1023) + u" ", bytes(1023), 1023},
      {"cut before the last white space", u"ab " + ascii(1021), "ab", 2},
      {"carriage return is a cut point", u"ab\r" + ascii(1021), "ab", 2},
      {"may end with earlier white space", u"a\t " + ascii(1021), "a\t", 2},
      {"quoted white space is no cut point", u"a b=\"c d " + ascii(1020) + u"\"", "a", 1},
      {"unbalanced quote ends cut points", u"a \"b c" + ascii(1020), "a", 1},
      {"3-byte character past the limit", u"y " + ascii(1020) + u"\u20ac", "y", 1},
      {"pair reaching the limit", u"y " + ascii(1018) + u"\U0001F600", "y", 1},
      {"no-break space is no cut point", ascii(600) + u"\u00a0" + ascii(500), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture outlives a row, so old records would break the counts below.
    firmware.calls.clear();
    firmware.allocations.clear();
    load_options options(c.units, c.options_size);
    // A value that no row expects, so a size left unwritten shows.
    int32_t size = -7;
    EXPECT_EQ(convert(&options.image, &size), c.expected);
    int32_t expected_size = c.size.value_or(static_cast<int32_t>(c.expected.size()) + 1);
    EXPECT_EQ(size, expected_size);
    // Fatal because element 0 is read next. Even an empty line takes an allocation, 1 byte for its
    // NUL.
    ASSERT_EQ(firmware.allocations.size(), 1u);
    EXPECT_EQ(firmware.allocations[0].type, EfiLoaderData);
    EXPECT_EQ(firmware.allocations[0].size, static_cast<UINTN>(expected_size));
    // Stays empty without a cut, so the comparison also proves that nothing was printed.
    std::vector<std::u16string> messages;
    if (c.cut_point) messages = {u"EFI stub: ", too_long_message(*c.cut_point)};
    EXPECT_EQ(firmware.calls, messages);
  }
}

TEST_F(CommandLineTest, NullLoadOptionsGiveTheEmptyLine) {
  EFI_LOADED_IMAGE_PROTOCOL image{};
  // A size that promises data behind a null pointer: the pointer must decide.
  image.LoadOptionsSize = 64;
  int32_t size = 0;
  EXPECT_EQ(convert(&image, &size), "");
  EXPECT_EQ(size, 1);
}

TEST_F(CommandLineTest, FailedAllocationReturnsNullAndLeavesTheSize) {
  firmware.pool_status = EFI_OUT_OF_RESOURCES;
  load_options options(u"quiet");
  int32_t size = -7;
  // Called directly because convert turns null into text. The size must keep its -7 on failure.
  EXPECT_EQ(command_line_from_load_options(&options.image, &size), nullptr);
  EXPECT_EQ(size, -7);
  EXPECT_TRUE(firmware.calls.empty());
}

} // namespace
