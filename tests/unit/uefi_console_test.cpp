// SPDX-License-Identifier: BSD-2-Clause
// Console output of the stub: UTF-8 to UTF-16 conversion and its chunks,
// message levels against the threshold, truncation of long messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/text_firmware.h"
#include "uefi/console.h"

namespace {

using calls = std::vector<std::u16string>;

// What invalid UTF-8 should print: one unit of the same value for each byte. The unsigned loop
// variable makes 0xc3 give 0x00c3, not 0xffc3, where char is signed.
std::u16string units(const std::string& latin1) {
  std::u16string out;
  for (unsigned char c : latin1) out += static_cast<char16_t>(c);
  return out;
}

std::u16string repeat(char16_t c, size_t n) { return std::u16string(n, c); }

struct ConsoleTest : ::testing::Test {
  boot_test::text_firmware console{boot_test::add_test_failure};
  // The threshold is a global, read when the fixture is built and put back in TearDown, which runs
  // after a fatal failure too, so later tests see the old value.
  int32_t saved_threshold = message_threshold;
  void TearDown() override { message_threshold = saved_threshold; }
};

struct chunk_case {
  std::string input;
  // One string for each output call, so chunk borders are compared as well as text.
  calls expected;
};

TEST_F(ConsoleTest, ChunksNeverSplitACharacterAndCarry127UnitsAtMost) {
  const std::string a125(125, 'a');
  // A line feed or a surrogate pair needs two units, so a chunk is sent once it holds 126: 125
  // letters and "\n" still make one chunk of 127. A carriage return in the input is kept, hence
  // \r\r\n. The literal is split before b because the hex escape would take b as a digit.
  const chunk_case cases[] = {
      {"", {}},
      {std::string(126, 'a'), {repeat(u'a', 126)}},
      {std::string(252, 'a'), {repeat(u'a', 126), repeat(u'a', 126)}},
      {std::string(130, 'a'), {repeat(u'a', 126), repeat(u'a', 4)}},
      {a125 + "\nbcd", {repeat(u'a', 125) + u"\r\n", u"bcd"}},
      {a125 + "\xf0\x9f\x98\x80" "b", {repeat(u'a', 125) + u"\xd83d\xde00", u"b"}},
      {std::string(124, 'a') + "\n\n", {repeat(u'a', 124) + u"\r\n", u"\r\n"}},
      {"x\r\ny\n", {u"x\r\r\ny\r\n"}},
  };
  for (const auto& c : cases) {
    console.calls.clear();
    console_print_utf8(c.input.c_str());
    EXPECT_EQ(console.calls, c.expected) << "input of " << c.input.size() << " bytes";
    for (const auto& call : console.calls) EXPECT_LE(call.size(), 127u);
  }
}

TEST_F(ConsoleTest, DecodesOnlyValidShortestFormSequences) {
  // After a bad sequence the lead byte is printed alone and decoding resumes at the very next
  // byte: e2 82 c3 a9 gives U+00E2, U+0082, then a proper U+00E9.
  const chunk_case cases[] = {
      {"\xc3\xa9", {u"\u00e9"}},
      {"\xe2\x82\xac", {u"\u20ac"}},
      {"\xf0\x9f\x98\x80", {u"\xd83d\xde00"}},
      {"\xf4\x8f\xbf\xbf", {u"\xdbff\xdfff"}},            // U+10FFFF, the last code point
      {"\xc3\x41", {units("\xc3\x41")}},                   // continuation missing
      {"\xc0\x80", {units("\xc0\x80")}},                   // overlong NUL
      {"\xe0\x9f\xbf", {units("\xe0\x9f\xbf")}},           // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", {units("\xf0\x8f\xbf\xbf")}},   // overlong U+FFFF
      {"\xed\xa0\x80", {units("\xed\xa0\x80")}},           // surrogate D800
      {"\xf4\x90\x80\x80", {units("\xf4\x90\x80\x80")}},   // beyond U+10FFFF
      {"\xf8\x88", {units("\xf8\x88")}},                   // five leading ones
      {"\xff", {units("\xff")}},
      {"\x80", {units("\x80")}},                           // lone continuation byte
      {"\xe2\x82", {units("\xe2\x82")}},                   // cut by the NUL
      {"\xe2\x82\xc3\xa9", {u"\u00e2\u0082\u00e9"}},       // the next lead byte is read afresh
      {"\x01", {u"\x0001"}},
  };
  for (const auto& c : cases) {
    console.calls.clear();
    console_print_utf8(c.input.c_str());
    EXPECT_EQ(console.calls, c.expected) << "input of " << c.input.size() << " bytes";
  }
}

TEST_F(ConsoleTest, FailingConsoleLosesTextButOutputGoesOn) {
  console.output_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(console_output_utf16(u"x"), EFI_DEVICE_ERROR);
  console_print_utf8(std::string(252, 'a').c_str());
  // One direct call and two chunks of 126: the second chunk is sent although the first failed.
  EXPECT_EQ(console.calls.size(), 3u);
}

TEST_F(ConsoleTest, WithoutConsoleMessagesAreDropped) {
  console.table.ConOut = nullptr;
  EXPECT_EQ(console_output_utf16(u"x"), EFI_UNSUPPORTED);
  // The result is the length of "ERROR: 1\n", without the level marker, whether or not it could be
  // shown.
  EXPECT_EQ(print_message(MESSAGE_ERROR "ERROR: %d\n", 1), 9);
  EXPECT_TRUE(console.calls.empty());
}

struct message_case {
  int32_t threshold;
  const char* format;
  calls expected;
  // Bytes formatted after the level marker, "\n" counting as one and the prefix not at all; 0 for
  // a message held back.
  int32_t result;
};

const std::u16string prefix = u"EFI stub: ";

TEST_F(ConsoleTest, LevelsPrintOnlyBelowTheThreshold) {
  const char* error = MESSAGE_ERROR "ERROR: Failed to parse options\n";
  const char* debug = MESSAGE_DEBUG "DEBUG: image addr == 0x%lx, reserve_addr == 0x%lx\n";
  const char* info = MESSAGE_INFO "Booting Kalvo Kernel...\n";
  const char* level0 = "\x01" "0" "zero\n";
  const char* plain = "Available graphics modes are 0-%u\n";
  // Ends in \r\n where the formatted text has "\n", so the expected result is this size less one.
  const std::u16string debug_text = u"DEBUG: image addr == 0x80208000, reserve_addr == 0x80200000\r\n";
  // A level prints when it is less than the threshold: errors at 4 but not at 3, debug at 8 but
  // not at 7. Text without a level gets no prefix and needs a threshold of at least 0. A marker
  // byte with no level after it is ordinary text and is counted.
  const message_case cases[] = {
      {7, error, {prefix, u"ERROR: Failed to parse options\r\n"}, 31},
      {4, error, {prefix, u"ERROR: Failed to parse options\r\n"}, 31},
      {3, error, {}, 0},
      {7, debug, {}, 0},
      {4, debug, {}, 0},
      {10, debug, {prefix, debug_text}, static_cast<int32_t>(debug_text.size() - 1)},
      {8, debug, {prefix, debug_text}, static_cast<int32_t>(debug_text.size() - 1)},
      {7, info, {prefix, u"Booting Kalvo Kernel...\r\n"}, 24},
      {4, info, {}, 0},
      {1, level0, {prefix, u"zero\r\n"}, 5},
      {0, level0, {}, 0},
      {-1, level0, {}, 0},
      {0, plain, {u"Available graphics modes are 0-3\r\n"}, 33},
      {4, plain, {u"Available graphics modes are 0-3\r\n"}, 33},
      {7, plain, {u"Available graphics modes are 0-3\r\n"}, 33},
      {10, plain, {u"Available graphics modes are 0-3\r\n"}, 33},
      {-1, plain, {}, 0},
      {0, MESSAGE_NO_LEVEL "no prefix\n", {u"no prefix\r\n"}, 10},
      {-1, MESSAGE_NO_LEVEL "no prefix\n", {}, 0},
      {0, "\x01", {u"\x0001"}, 1},
      {7, "\x01" "8x", {u"\x0001" u"8x"}, 3},  // not a level: printed as it stands
      {0, "", {}, 0},
  };
  for (const auto& c : cases) {
    console.calls.clear();
    message_threshold = c.threshold;
    int32_t result;
    // Compares pointers, not text, which works because the rows hold these same variables. A new
    // format with arguments needs its own branch.
    if (c.format == debug)
      result = print_message(c.format, 0x80208000u, 0x80200000u);
    else if (c.format == plain)
      result = print_message(c.format, 3u);
    else
      result = print_message(c.format);
    EXPECT_EQ(result, c.result) << "threshold " << c.threshold << " format " << c.format;
    EXPECT_EQ(console.calls, c.expected) << "threshold " << c.threshold << " format " << c.format;
  }
}

TEST_F(ConsoleTest, MessagesLongerThan255BytesAreCutAndMarked) {
  const std::string a255(255, 'a');
  calls whole = {repeat(u'a', 126), repeat(u'a', 126), repeat(u'a', 3)};
  EXPECT_EQ(print_message("%s", a255.c_str()), 255);
  EXPECT_EQ(console.calls, whole);

  console.calls.clear();
  // These are 256 bytes: the b is dropped, the first 255 print as before, the mark follows in its
  // own call and -1 reports the cut.
  EXPECT_EQ(print_message("%sb", a255.c_str()), -1);
  calls cut = whole;
  cut.push_back(u"[Message truncated]\r\n");
  EXPECT_EQ(console.calls, cut);

  // A character that would straddle the end is left out whole.
  console.calls.clear();
  // U+00E9 takes two bytes, so 254 + 2 is one over the limit and 254 letters remain, in chunks of
  // 126, 126 and 2. The level marker does not count towards the 255.
  EXPECT_EQ(print_message(MESSAGE_ERROR "%s%ls", std::string(254, 'a').c_str(), u"\u00e9"), -1);
  cut = {prefix, repeat(u'a', 126), repeat(u'a', 126), repeat(u'a', 2), u"[Message truncated]\r\n"};
  EXPECT_EQ(console.calls, cut);
}

} // namespace
