// SPDX-License-Identifier: BSD-2-Clause
// The stub's bounded formatter: every conversion, the store rule at the
// buffer's end, UTF-16 arguments and the division-free decimal digits.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "uefi/format.h"

namespace {

// Feeds format strings to the formatter under test and compares the stored bytes and the returned
// length with fixed text or with the C library's output. A table of cases drives one parameterised
// test, in which each case carries its own call, because arguments of differing types can't sit in
// a table. Buffers are filled with a marker byte first, so a store past the expected end shows up.
// Further tests sweep the buffer size over cut points, and others call the digit helpers and the
// width and precision reader directly.
constexpr uint8_t canary = 0xaa;
// The size passed for text that is meant to fit. The case test allocates 16 bytes more than this,
// so a store past the stated size lands in memory the test owns and inspects.
constexpr uint32_t large = 64;

void* address(uintptr_t a) { return reinterpret_cast<void*>(a); }

// One call of the formatter with what it must leave behind. The stored text is a string with an
// explicit length, because several cases have a NUL in the middle.
struct format_case {
  const char* format;
  uint32_t size;
  // What the buffer holds afterwards from index 0, terminating NUL included;
  // every byte after it must be untouched.
  std::string stored;
  // The length of the whole text without its NUL, even when the buffer cuts it: "abcdefgh" gives 8
  // at sizes 5, 1 and 0.
  int32_t result;
  // Holds the arguments inside a lambda without captures and leaves only buffer and size open, so
  // the same test body can run a call with any argument list.
  std::function<int32_t(char*, uint32_t)> call;
};

// The test library prints a parameter through this operator when a case fails. Without it the
// message would show the raw bytes of the structure.
std::ostream& operator<<(std::ostream& os, const format_case& c) {
  return os << '"' << c.format << "\" size " << c.size;
}

// Output in a large buffer: the text and its NUL.
#define TEXT(text, result, fmt, ...)                                       \
  format_case {                                                            \
    fmt, large, std::string(text, sizeof(text) - 1) + '\0', result,        \
        [](char* b, uint32_t n) { return format_buffer(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); } \
  }
// Output in a buffer of the given size: the exact bytes stored.
#define SIZED(size, bytes, result, fmt, ...)                               \
  format_case {                                                            \
    fmt, size, std::string(bytes, sizeof(bytes) - 1), result,              \
        [](char* b, uint32_t n) { return format_buffer(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); } \
  }

// TEXT adds the final NUL itself, SIZED spells out each byte. When a multi-byte character doesn't
// fit, a NUL goes where the text stopped and another into the last byte, and the bytes between
// stay untouched. With size 4 and a four-byte character, index 0 and index 3 become NUL while 1
// and 2 keep 0xaa. An unsupported conversion ends the output: "ab%zd" gives "ab" and the result 2.
const format_case format_cases[] = {
    SIZED(5, "abcd\0", 8, "abcdefgh"),
    SIZED(0, "", 8, "abcdefgh"),
    SIZED(1, "\0", 8, "abcdefgh"),
    TEXT("   42", 5, "%5d", 42),
    TEXT("42   ", 5, "%-5d", 42),
    TEXT("-0042", 5, "%05d", -42),
    TEXT("+0042", 5, "%+05d", 42),
    TEXT(" 42", 3, "% d", 42),
    TEXT("+42", 3, "%+ d", 42),
    TEXT("42", 2, "%+u", 42u),
    TEXT("", 0, "%.0d", 0),
    TEXT("+", 1, "%+.0d", 0),
    TEXT("0", 1, "%d", 0),
    TEXT("     005", 8, "%08.3d", 5),
    TEXT("5       ", 8, "%-08d", 5),
    TEXT("42   ", 5, "%*d", -5, 42),
    TEXT("42   ", 5, "%0*d", -5, 42),
    TEXT("42", 2, "%.*d", -1, 42),
    TEXT("000042", 6, "%0*.*d", 6, -1, 42),
    TEXT("   005", 6, "%*.*d", 6, 3, 5),
    TEXT("", 0, "%.d", 0),
    TEXT("010", 3, "%#o", 8),
    TEXT("0", 1, "%#o", 0),
    TEXT("0xff", 4, "%#x", 255),
    TEXT("0XFF", 4, "%#X", 255),
    TEXT("0x0", 3, "%#x", 0),
    TEXT("", 0, "%#.0x", 0),
    TEXT("0x0000ff", 8, "%#08x", 255),
    TEXT("0x000", 5, "%#05x", 0),
    TEXT("00010", 5, "%#05o", 8),
    TEXT("    0x001f", 10, "%#10.4x", 0x1f),
    TEXT("42", 2, "%#d", 42),
    TEXT("deadbeef DEADBEEF", 17, "%x %X", 0xdeadbeefu, 0xdeadbeefu),
    TEXT("00001234", 8, "%p", address(0x1234)),
    TEXT("0x00001234", 10, "%#p", address(0x1234)),
    TEXT("  00001234", 10, "%10p", address(0x1234)),
    TEXT("0012", 4, "%.4p", address(0x12)),
    TEXT("", 0, "%.0p", address(0)),
    TEXT("00000012 7", 10, "%llp %d", address(0x12), 7),
    TEXT("-32768", 6, "%hd", 0x18000),
    TEXT("-1", 2, "%hhd", 0x1ff),
    TEXT("255", 3, "%hhu", 0x1ff),
    TEXT("2345", 4, "%hx", 0x12345),
    TEXT("-1", 2, "%ld", -1),
    TEXT("4294967295", 10, "%lu", 0xffffffffu),
    TEXT("-2147483648", 11, "%d", INT32_MIN),
    TEXT("-9223372036854775808", 20, "%lld", INT64_MIN),
    TEXT("18446744073709551615", 20, "%llu", UINT64_MAX),
    TEXT("1777777777777777777777", 22, "%llo", UINT64_MAX),
    TEXT("ffffffffffffffff", 16, "%llx", UINT64_MAX),
    TEXT("1 1099511627776", 15, "%d %lld", 1, 1ll << 40),
    TEXT("1 1099511627776 3", 17, "%d %llu %d", 1, 1ull << 40, 3),
    TEXT("1 2 3", 5, "%hhd %llu %hd", 1, 2ull, 3),
    TEXT("", 0, "%.0hhu", 0),
    TEXT("24", 2, "%.0hhu", 24),
    TEXT("   ab", 5, "%05s", "ab"),
    TEXT("    C", 5, "%05c", 'C'),
    TEXT("C    ", 5, "%-5c", 'C'),
    TEXT("C", 1, "%.0c", 'C'),
    TEXT("    x", 5, "%5.1s", "xyz"),
    TEXT("xyz  ", 5, "%-5s", "xyz"),
    TEXT("xyz", 3, "%hhs", "xyz"),
    TEXT("", 0, "%.5s", nullptr),
    TEXT("(null)", 6, "%.6s", nullptr),
    TEXT("(null)", 6, "%.7s", nullptr),
    TEXT("(null)", 6, "%s", nullptr),
    TEXT("(null)", 6, "%ls", nullptr),
    TEXT("", 0, "%.3ls", nullptr),
    TEXT("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 10, "%ls", u"a\u00e9\u20ac\U0001F600"),
    TEXT("", 0, "%.1ls", u"\u00e9"),
    TEXT("\xc3\xa9", 2, "%.2ls", u"\u00e9"),
    TEXT("a", 1, "%.2ls", u"a\u00e9"),
    TEXT("", 0, "%.3ls", u"\xd83d\xde00"),
    TEXT("\xf0\x9f\x98\x80", 4, "%.4ls", u"\xd83d\xde00"),
    TEXT("", 0, "%.3ls", u"\xd800" u"a"),
    TEXT("\xef\xbf\xbd" "a", 4, "%.4ls", u"\xd800" u"a"),
    TEXT("\xef\xbf\xbd" "b", 4, "%ls", u"\xdc00" u"b"),
    TEXT("a\xef\xbf\xbd", 4, "%ls", u"a\xd800"),
    TEXT("\xef\xbf\xbd\xef\xbf\xbd", 6, "%ls", u"\xdc00\xd800"),
    TEXT("   \xc3\xa9", 5, "%5ls", u"\u00e9"),
    TEXT("\xc3\xa9|", 3, "%-2ls|", u"\u00e9"),
    TEXT("\xc3\xa9", 2, "%lc", 0xe9),
    TEXT("\xef\xbf\xbd", 3, "%lc", 0xd800),
    TEXT("\xef\xbf\xbd", 3, "%.1lc", 0xdc00),
    TEXT("", 0, "%lc", 0),
    TEXT("  A", 3, "%3lc", 0x10041),
    TEXT("\0", 1, "%c", 0),
    SIZED(4, "a\xc3\xa9\0", 6, "%ls", u"a\u00e9\u20ac"),
    SIZED(3, "a\0\0", 6, "%ls", u"a\u00e9\u20ac"),
    SIZED(2, "\0\0", 3, "%ls", u"\u00e9" u"b"),
    SIZED(4, "\0\xaa\xaa\0", 5, "%ls", u"\U0001F600" u"b"),
    SIZED(5, "\xf0\x9f\x98\x80\0", 5, "%ls", u"\U0001F600" u"b"),
    SIZED(6, "\xf0\x9f\x98\x80" "b\0", 5, "%ls", u"\U0001F600" u"b"),
    SIZED(3, "  \0", 5, "%5d", 42),
    SIZED(3, "12\0", 6, "%-6d", 12),
    TEXT("ab", 2, "ab%zd", 5),
    TEXT("x", 1, "x%-%y"),
    TEXT("", 0, "%lhd", 5),
    TEXT("", 0, "%llld", 5ll),
    TEXT("a", 1, "a%"),
    TEXT("a", 1, "a%5"),
    TEXT("a", 1, "a%.*", 2),
    TEXT("%", 1, "%%"),
    TEXT("1%2", 3, "%d%%%d", 1, 2),
    TEXT("", 0, "%f", 1),
    TEXT("pre", 3, "pre%n", nullptr),
};

class FormatCases : public ::testing::TestWithParam<format_case> {};

TEST_P(FormatCases, StoresExactlyTheExpectedBytes) {
  const format_case& c = GetParam();
  // The marker value also stands for bytes the formatter must leave alone inside the given size,
  // not only behind it.
  std::vector<uint8_t> buffer(large + 16, canary);
  char* b = reinterpret_cast<char*>(buffer.data());
  EXPECT_EQ(c.call(b, c.size), c.result);
  // Stops a case whose expected bytes would not fit its own size, before the comparison below
  // could blame the formatter for it.
  ASSERT_LE(c.stored.size(), c.size);
  // The length is given explicitly because a comparison up to the first NUL would miss the bytes
  // stored after it.
  EXPECT_EQ(std::string(b, c.stored.size()), c.stored);
  // Starts behind the stored bytes rather than at the size, so clearing the rest of the buffer
  // fails as well. For size 0 the check begins at index 0.
  for (size_t i = c.stored.size(); i < buffer.size(); ++i)
    ASSERT_EQ(buffer[i], canary) << "byte " << i << " written";
}

// The table is defined above in the same source file, so its strings are already constructed when
// this copies them.
INSTANTIATE_TEST_SUITE_P(Conversions, FormatCases, ::testing::ValuesIn(format_cases));

// For text without multi-byte characters, every smaller size gives the same
// output cut to size - 1 bytes, and the result never changes.
TEST(FormatTruncation, EverySizeKeepsAPrefixAndTheFullLength) {
  // The first call gives "    0x001f|ab    |+0007", 23 characters with padding on the left, on the
  // right and as zeros. The last one puts 16 spaces before its text, so most of its cuts fall
  // inside the padding.
  const std::function<int32_t(char*, uint32_t)> calls[] = {
      [](char* b, uint32_t n) { return format_buffer(b, n, "%#10.4x|%-6s|%+05d", 0x1f, "ab", 7); },
      [](char* b, uint32_t n) { return format_buffer(b, n, "%llu %p %c", UINT64_MAX, address(0xabc), 'z'); },
      [](char* b, uint32_t n) { return format_buffer(b, n, "%20s.", "tail"); },
  };
  for (const auto& call : calls) {
    char full[128];
    int32_t length = call(full, sizeof full);
    // The reference text must be complete itself, or the prefixes below would be compared with a
    // text that was already cut.
    ASSERT_LT(length, static_cast<int32_t>(sizeof full));
    // The last size, length + 1, is the smallest that holds the text and its NUL.
    for (uint32_t size = 0; size <= static_cast<uint32_t>(length) + 1; ++size) {
      std::vector<uint8_t> buffer(size + 8, canary);
      char* b = reinterpret_cast<char*>(buffer.data());
      ASSERT_EQ(call(b, size), length);
      // With size 0 there is no room even for the NUL. The case has to leave here, because size -
      // 1 below would wrap to the largest 32-bit value.
      if (size == 0) {
        ASSERT_EQ(buffer[0], canary);
        continue;
      }
      // The smaller of the room before the NUL and the text length. For a length of 23, size 10
      // keeps 9 characters and size 24 keeps all 23.
      uint32_t kept = size - 1 < static_cast<uint32_t>(length) ? size - 1 : length;
      ASSERT_EQ(std::string(b, kept), std::string(full, kept)) << "size " << size;
      ASSERT_EQ(b[kept], 0);
      for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], canary) << "size " << size;
    }
  }
}

// A cut inside a multi-byte character leaves the character out whole.
TEST(FormatTruncation, MultiByteCharactersAreNeverSplit) {
  const char16_t* text = u"\u00e9\u20ac\U0001F600z";  // 2 + 3 + 4 + 1 bytes
  const char full[] = "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";
  // The only lengths a cut text may have, counted in UTF-8 bytes.
  const uint32_t ends[] = {0, 2, 5, 9, 10};  // character boundaries
  for (uint32_t size = 1; size <= 12; ++size) {
    std::vector<uint8_t> buffer(size + 8, canary);
    char* b = reinterpret_cast<char*>(buffer.data());
    // The result counts the characters that were left out too, so it is 10 at every size.
    ASSERT_EQ(format_buffer(b, size, "%ls", text), 10);
    uint32_t kept = 0;
    // Takes the last boundary that leaves a byte for the NUL. At size 8 there is room for 7 bytes,
    // but the four-byte character would end at 9, so 5 bytes are kept.
    for (uint32_t e : ends)
      if (e < size) kept = e;
    EXPECT_EQ(std::strlen(b), kept) << "size " << size;
    EXPECT_EQ(std::memcmp(b, full, kept), 0) << "size " << size;
    for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], canary) << "size " << size;
  }
}

// The result must count 100000000 characters while eight bytes are stored. The digit 1 comes last
// in both texts, so the buffer shows seven padding characters and the NUL.
TEST(FormatTruncation, HugeWidthsAreCountedNotStored) {
  char b[8];
  EXPECT_EQ(format_buffer(b, sizeof b, "%100000000d", 1), 100000000);
  EXPECT_STREQ(b, "       ");
  EXPECT_EQ(format_buffer(b, sizeof b, "%.100000000d", 1), 100000000);
  EXPECT_STREQ(b, "0000000");
}

TEST(FormatDecimal, MatchesTheLibraryForEdgeAndRandomValues) {
  // Neighbours of powers of ten, where the digit count changes, and values around 2^16, 2^32 and
  // 2^48.
  std::vector<uint64_t> values = {1, 9, 10, 9999, 10000, 65535, 65536, 99999999, 100000000,
                                  UINT32_MAX, 1ull << 32, (1ull << 48) - 1, 1ull << 48,
                                  UINT64_MAX - 1, UINT64_MAX};
  // The bound keeps p * 10 from overflowing. The last power added is 10^18; the next step gives
  // 10^19, which still fits 64 bits and ends the loop.
  for (uint64_t p = 10; p < UINT64_MAX / 10; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
  }
  for (int bit = 0; bit < 64; ++bit) values.push_back(1ull << bit);
  // A fixed seed makes each run test the same values, so a failure can be repeated.
  std::mt19937_64 random(20261226);
  // The shift by 0 to 63 bits spreads the values over short and long numbers. Unshifted ones would
  // nearly all have 19 or 20 digits.
  for (int i = 0; i < 2000; ++i) values.push_back(random() >> (random() & 63));

  for (uint64_t v : values) {
    char ours[32], theirs[32];
    std::snprintf(theirs, sizeof theirs, "%" PRIu64, v);
    ASSERT_EQ(format_buffer(ours, sizeof ours, "%llu", v), static_cast<int32_t>(std::strlen(theirs)));
    ASSERT_STREQ(ours, theirs);
    std::snprintf(theirs, sizeof theirs, "%" PRId64, static_cast<int64_t>(v));
    // The same bits read as signed: values from 2^63 up become negative, and UINT64_MAX becomes
    // -1.
    format_buffer(ours, sizeof ours, "%lld", static_cast<long long>(v));
    ASSERT_STREQ(ours, theirs);
    // For UINT64_MAX this is 22 octal digits, a space and 16 hexadecimal digits, 39 characters in
    // all. Both sides cut it to the 31 that fit, so the strings still compare equal.
    std::snprintf(theirs, sizeof theirs, "%" PRIo64 " %" PRIX64, v, v);
    format_buffer(ours, sizeof ours, "%llo %llX", v, v);
    ASSERT_STREQ(ours, theirs);
  }
}

TEST(FormatDecimal, WriteFourDigitsCoversItsWholeRange) {
  for (uint32_t r = 0; r < 10000; ++r) {
    char digits[4];
    // The helper is given the end of the field and fills the four bytes before it, leading zeros
    // included: 7 becomes "0007". No NUL is stored, hence the explicit length in the comparison.
    write_four_digits(digits + 4, r);
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04u", static_cast<unsigned>(r));
    ASSERT_EQ(std::string(digits, 4), expected);
  }
}

TEST(FormatDecimal, SplitFourDigitsIsExactUpToTheLargestGroupSum) {
  // The values sit on both sides of a step of the quotient: 1128860000 gives 112886 and "0000",
  // while 1128859999 gives 112885 and "9999".
  const uint32_t xs[] = {0, 1, 9999, 10000, 10001, 65535 * 13489u, 1125520955u, 1128869998u,
                         1128860000u, 1128859999u};
  for (uint32_t x : xs) {
    char digits[4];
    // One call yields both halves: the quotient is returned and the remainder is written as four
    // digits before the pointer. For 10001 that is 1 and "0001".
    EXPECT_EQ(split_four_digits(digits + 4, x), x / 10000) << x;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04u", static_cast<unsigned>(x % 10000));
    EXPECT_EQ(std::string(digits, 4), expected) << x;
  }
  // Every multiple of 10000 and its neighbours below the bound: where a
  // multiply-and-shift quotient goes wrong first.
  for (uint32_t q = 1; q <= 112886; ++q) {
    char digits[4];
    // Exact multiples catch a quotient that is one too small, and the values just below them one
    // that is one too large.
    ASSERT_EQ(split_four_digits(digits + 4, q * 10000), q);
    ASSERT_EQ(split_four_digits(digits + 4, q * 10000 - 1), q - 1);
  }
}

// Turns a plain argument list into the pointer to a va_list that the reader needs. On entry the
// end pointer is set to the start of the text; afterwards it points at the first character the
// reader did not take.
int32_t read_number(const char* text, const char** end, ...) {
  va_list args;
  va_start(args, end);
  va_list copy;
  va_copy(copy, args);
  *end = text;
  // The reader may take an argument from the copy, so it has to run before va_end. Both lists must
  // be ended before the function returns.
  int32_t n = read_format_number(end, &copy);
  va_end(copy);
  va_end(args);
  return n;
}

TEST(ReadFormatNumber, DigitsStarAndOther) {
  const char* end;
  const char* text = "123x";
  EXPECT_EQ(read_number(text, &end), 123);
  EXPECT_EQ(end, text + 3);
  text = "*5";
  // A star takes its value from the arguments, negative ones included. Just the star is consumed,
  // and the digit after it stays unread.
  EXPECT_EQ(read_number(text, &end, -7), -7);
  EXPECT_EQ(end, text + 1);
  text = "x1";
  // Without a digit or star the number is 0 and the position doesn't move, so the caller sees the
  // same character again.
  EXPECT_EQ(read_number(text, &end), 0);
  EXPECT_EQ(end, text);
  text = "4294967297d";  // wraps in 32 bits
  EXPECT_EQ(read_number(text, &end), 1);
  // 4294967297 is 2^32 + 1, which leaves 1, yet the position still moves past all ten digits.
  EXPECT_EQ(end, text + 10);
}

} // namespace
