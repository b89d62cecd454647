// SPDX-License-Identifier: BSD-2-Clause
// The image's string and memory routines against the C library's: every
// alignment and length that their word and byte paths distinguish, overlaps,
// bytes above 0x7f and the standard's corner cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/string_routines.h"

namespace {

// Compares the boot_ routines with the C library's functions or with fixed expected results. A
// routine that writes works on one of two equal copies of a patterned buffer and the library on
// the other; the whole buffers must then match, so a write outside the requested range shows up in
// the bytes around it. Results of comparisons are reduced to their sign first. The generators have
// fixed seeds, so a failing case comes back on the next run.
constexpr size_t max_length = 80;   // several words and the 16-byte blocks
constexpr size_t max_offset = 8;    // every alignment, twice
constexpr size_t guard = 16;
// 120 bytes. The largest offset used is 7, so the longest range ends at 16 + 7 + 80 = 103, which
// leaves room for a string's terminator and 16 guard bytes behind it.
constexpr size_t buffer_size = guard + max_offset + max_length + guard;

// The standard fixes only the sign of a comparison's result, so two correct routines may return
// different magnitudes.
int sign(int x) { return (x > 0) - (x < 0); }

std::vector<unsigned char> pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> v(size);
  std::mt19937 random(seed);
  // Setting the lowest bit makes every byte odd and therefore nonzero: 0x40 becomes 0x41.
  for (auto& b : v) b = static_cast<unsigned char>(random() | 1);  // no NUL
  return v;
}

TEST(RuntimeMemory, MemsetMatchesAtEveryAlignmentAndLength) {
  // 0x1a5 has to be stored as 0xa5 and -1 as 0xff.
  const int values[] = {0, 0x5a, 0x80, 0xff, 0x1a5, -1};  // only the low byte counts
  for (int value : values)
    for (size_t offset = 0; offset < max_offset; ++offset)
      for (size_t length = 0; length <= max_length; ++length) {
        auto ours = pattern(buffer_size, 1);
        auto expected = ours;
        void* result = boot_memset(ours.data() + guard + offset, value, length);
        std::memset(expected.data() + guard + offset, value, length);
        ASSERT_EQ(result, ours.data() + guard + offset);
        ASSERT_EQ(ours, expected) << "value " << value << " offset " << offset << " length " << length;
      }
}

TEST(RuntimeMemory, MemcpyMatchesForEveryPairOfAlignments) {
  const auto source = pattern(buffer_size, 2);
  for (size_t src_offset = 0; src_offset < max_offset; ++src_offset)
    for (size_t dst_offset = 0; dst_offset < max_offset; ++dst_offset)
      for (size_t length = 0; length <= max_length; ++length) {
        // The destination has another seed than the source, so a byte left uncopied is unlikely to
        // match by chance.
        auto ours = pattern(buffer_size, 3);
        auto expected = ours;
        const unsigned char* from = source.data() + guard + src_offset;
        void* result = boot_memcpy(ours.data() + guard + dst_offset, from, length);
        std::memcpy(expected.data() + guard + dst_offset, from, length);
        ASSERT_EQ(result, ours.data() + guard + dst_offset);
        ASSERT_EQ(ours, expected) << "src " << src_offset << " dst " << dst_offset << " length " << length;
      }
}

TEST(RuntimeMemory, MemmoveMatchesForOverlapsBothWays) {
  constexpr size_t span = 24;  // destination from 24 below to 24 above the source
  constexpr size_t size = guard + span + max_length + span + guard;
  // Both starts run from 16 to 64, so the destination lies up to 48 bytes to either side of the
  // source, and the highest end is 64 + 80 = 144 of 160 bytes. Lengths go one by one to 20 and
  // then in steps of 7 to 76.
  for (size_t src = guard; src <= guard + 2 * span; src += 1)
    for (size_t dst = guard; dst <= guard + 2 * span; dst += 1)
      for (size_t length = 0; length <= max_length; length += (length < 20 ? 1 : 7)) {
        auto ours = pattern(size, 4);
        auto expected = ours;
        void* result = boot_memmove(ours.data() + dst, ours.data() + src, length);
        // Each move has its source inside its own copy. An overlapping move overwrites part of its
        // source, so the second move could not start from the buffer that the first one changed.
        std::memmove(expected.data() + dst, expected.data() + src, length);
        ASSERT_EQ(result, ours.data() + dst);
        ASSERT_EQ(ours, expected) << "src " << src << " dst " << dst << " length " << length;
      }
}

TEST(RuntimeMemory, MemcmpOrdersBytesAsUnsigned) {
  for (size_t length = 0; length <= 20; ++length)
    for (size_t at = 0; at < length; ++at)
      for (int delta : {-0x80, -1, 1, 0x7f, 0x80}) {
        auto a = pattern(length, 5);
        auto b = a;
        // The sum wraps to a byte, and no delta is a multiple of 256, so the bytes always differ.
        // The wrap also turns the order round: 0x81 + 0x7f becomes 0, which is below 0x81.
        b[at] = static_cast<unsigned char>(b[at] + delta);
        ASSERT_EQ(sign(boot_memcmp(a.data(), b.data(), length)), sign(std::memcmp(a.data(), b.data(), length)))
            << "length " << length << " at " << at << " delta " << delta;
        // A difference past the count is not seen.
        ASSERT_EQ(boot_memcmp(a.data(), b.data(), at), 0);
      }
  const unsigned char high[] = {0x80}, low[] = {0x7f};
  EXPECT_GT(boot_memcmp(high, low, 1), 0);
  EXPECT_EQ(boot_memcmp(high, low, 0), 0);
}

TEST(RuntimeMemory, MemchrFindsTheFirstByteWithinTheCount) {
  const unsigned char data[] = {'a', 0x80, 0, 'b', 0x80, 0xff};
  EXPECT_EQ(boot_memchr(data, 0x80, sizeof data), data + 1);
  EXPECT_EQ(boot_memchr(data, 0x180, sizeof data), data + 1);  // converted to unsigned char
  EXPECT_EQ(boot_memchr(data, -1, sizeof data), data + 5);
  EXPECT_EQ(boot_memchr(data, 0, sizeof data), data + 2);      // NUL does not stop it
  EXPECT_EQ(boot_memchr(data, 'b', sizeof data), data + 3);
  // 'b' is at index 3, the first byte outside a count of 3.
  EXPECT_EQ(boot_memchr(data, 'b', 3), nullptr);
  EXPECT_EQ(boot_memchr(data, 'a', 0), nullptr);
  EXPECT_EQ(boot_memchr(data, 'z', sizeof data), nullptr);
}

TEST(RuntimeString, LengthsAtEveryAlignment) {
  std::vector<char> buffer(buffer_size);
  for (size_t offset = 0; offset < max_offset; ++offset)
    for (size_t length = 0; length <= max_length; ++length) {
      // The refill removes the terminator of the previous round, which would otherwise end the
      // longer string one byte early.
      std::fill(buffer.begin(), buffer.end(), 'x');
      char* s = buffer.data() + guard + offset;
      s[length] = '\0';
      ASSERT_EQ(boot_strlen(s), length);
      // The limits fall before, at and after the terminator. With SIZE_MAX, an end pointer
      // computed as s + limit would wrap around.
      for (size_t limit : {size_t{0}, length / 2, length, length + 1, SIZE_MAX})
        ASSERT_EQ(boot_strnlen(s, limit), strnlen(s, limit)) << "length " << length << " limit " << limit;
    }
  // The limit keeps strnlen inside a buffer without a terminator.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(boot_strnlen(unterminated, sizeof unterminated), 4u);
}

TEST(RuntimeString, ComparisonsOrderBytesAsUnsigned) {
  struct pair_case {
    const char* a;
    const char* b;
  };
  // "memory" is a prefix of "memory-controller": the two are equal for n up to 6 and differ from n
  // = 7, where the terminator meets '-'. The counts below, 0 to 8, cover both sides of that step.
  const pair_case cases[] = {
      {"", ""},          {"", "a"},         {"a", ""},           {"abc", "abc"},     {"abc", "abd"},
      {"abd", "abc"},    {"ab", "abc"},     {"\x80", "a"},       {"a", "\x80"},      {"\xff", "\x7f"},
      {"x\x81", "x\x7f"}, {"memory", "memory-controller"}, {"memory", "memorx"},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
    EXPECT_EQ(sign(boot_strcmp(c.a, c.b)), sign(std::strcmp(c.a, c.b)));
    for (size_t n = 0; n <= 8; ++n)
      EXPECT_EQ(sign(boot_strncmp(c.a, c.b, n)), sign(std::strncmp(c.a, c.b, n))) << "n " << n;
  }
  // Nothing after a common terminator counts.
  const char a[] = "ab\0x", b[] = "ab\0y";
  // sizeof a is 5, so the count reaches past the first terminator to the differing 'x' and 'y',
  // where a plain memory comparison would report a difference.
  EXPECT_EQ(boot_strncmp(a, b, sizeof a), 0);
}

TEST(RuntimeString, RandomComparisonsMatch) {
  std::mt19937 random(6);
  for (int i = 0; i < 20000; ++i) {
    // A small alphabet with bytes on both sides of 0x80 makes long common prefixes likely.
    auto word = [&] {
      std::string s(random() % 12, ' ');
      for (char& ch : s) ch = "ab\x7f\x80\xff"[random() % 5];
      return s;
    };
    const std::string a = word(), b = word();
    // Words have at most 11 characters, so counts of 0 to 13 stop inside a word, at its terminator
    // and beyond it.
    const size_t n = random() % 14;
    ASSERT_EQ(sign(boot_strcmp(a.c_str(), b.c_str())), sign(std::strcmp(a.c_str(), b.c_str()))) << a << " / " << b;
    ASSERT_EQ(sign(boot_strncmp(a.c_str(), b.c_str(), n)), sign(std::strncmp(a.c_str(), b.c_str(), n)));
    // Memory comparison does not stop at a terminator, so the count is held to the shorter word.
    const size_t m = std::min(a.size(), b.size());
    ASSERT_EQ(sign(boot_memcmp(a.data(), b.data(), m)), sign(std::memcmp(a.data(), b.data(), m)));
    // Both searches run in the same string, so the returned pointers themselves can be compared.
    ASSERT_EQ(boot_strstr(a.c_str(), b.c_str()), std::strstr(a.c_str(), b.c_str())) << a << " / " << b;
  }
}

TEST(RuntimeString, StrchrAndStrrchrIncludeTheTerminator) {
  const char s[] = "a/b\x80/c";
  const char* terminator = s + sizeof s - 1;
  EXPECT_EQ(boot_strchr(s, '/'), s + 1);
  EXPECT_EQ(boot_strrchr(s, '/'), s + 4);
  EXPECT_EQ(boot_strchr(s, '\0'), terminator);
  EXPECT_EQ(boot_strrchr(s, '\0'), terminator);
  // Where char is signed, the stored byte reads as -128, so comparing it with the int 0x80
  // unconverted would miss it.
  EXPECT_EQ(boot_strchr(s, 0x80), s + 3);
  EXPECT_EQ(boot_strchr(s, 0x180), std::strchr(s, 0x180));  // converted to char
  EXPECT_EQ(boot_strrchr(s, -128), std::strrchr(s, -128));
  EXPECT_EQ(boot_strchr(s, 'z'), nullptr);
  EXPECT_EQ(boot_strrchr(s, 'z'), nullptr);
  EXPECT_EQ(boot_strchr("", 'a'), nullptr);
  // A named array gives one address to compare with; two "" literals need not share theirs.
  const char empty[] = "";
  EXPECT_EQ(boot_strrchr(empty, '\0'), empty);
}

TEST(RuntimeString, StrstrFindsTheFirstOccurrence) {
  struct find_case {
    const char* haystack;
    const char* needle;
  };
  // In "aaab" the attempt at index 0 matches "aa" and then fails, and the match starts at index 1:
  // a search that resumed after the compared characters would miss it. "abcd" is longer than its
  // haystack, so the search has to end at the terminator. An empty needle matches at the start,
  // even in an empty haystack.
  const find_case cases[] = {
      {"abc", ""},      {"", ""},        {"", "a"},     {"aaab", "aab"},  {"abcabc", "cab"},
      {"abc", "abc"},   {"abc", "abcd"}, {"abc", "c"},  {"abc", "d"},     {"x\x80y", "\x80y"},
      {"dtb=a dtb=b", "dtb="},
  };
  for (const find_case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.needle << "\" in \"" << c.haystack << '"');
    EXPECT_EQ(boot_strstr(c.haystack, c.needle), std::strstr(c.haystack, c.needle));
  }
}

} // namespace
