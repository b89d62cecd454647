// SPDX-License-Identifier: BSD-2-Clause
// The "video=efifb:" items and the stub's number reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uefi/graphics_request.h"
#include "uefi/number_reader.h"

namespace {

struct number_case {
  const char* text;
  uint32_t base;
  uint64_t value;
  size_t taken;  // bytes up to the end position
};

TEST(NumberReader, ChoosesTheBaseAndStopsAtTheFirstByteNotTaken) {
  const number_case cases[] = {
      {"0x1F", 0, 31, 4},
      {"0X1f", 0, 31, 4},
      {"017", 0, 15, 3},
      {"09", 0, 0, 1},          // octal: '9' is not a digit
      {"0", 0, 0, 1},
      {"0x", 0, 0, 1},          // no hex digit after "0x": octal 0, stops at 'x'
      {"0xg", 0, 0, 1},
      {"42,", 0, 42, 2},
      {"", 0, 0, 0},
      {"-5", 0, 0, 0},          // no sign
      {" 5", 10, 0, 0},         // no white space skipped
      {"0x600", 10, 0, 1},      // base 10 stops at the 'x'
      {"0x", 16, 0, 2},         // base 16 skips the prefix whatever follows
      {"0xzz", 16, 0, 2},
      {"ffFF", 16, 0xffff, 4},
      {"0x7fffffffffffffff", 16, 0x7fffffffffffffffull, 18},
      {"18446744073709551616", 10, 0, 20},  // 2^64 wraps to 0
      {"18446744073709551617", 10, 1, 20},
      {"1010", 2, 10, 4},
      {"1012", 2, 5, 3},
      {"zz", 36, 0, 0},         // only 0-9 and a-f are digits
      {"\xe0" "1", 16, 0, 0},   // Latin-1 letters are not hexadecimal letters
  };
  for (const auto& c : cases) {
    const char* end = nullptr;
    EXPECT_EQ(string_to_u64(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.taken) << c.text << " base " << c.base;
  }
  EXPECT_EQ(string_to_u64("123", nullptr, 10), 123u);
}

TEST(GraphicsRequest, PrefixMeansEveryByteOfIt) {
  EXPECT_TRUE(has_prefix("efifb:list", "efifb:"));
  EXPECT_TRUE(has_prefix("abc", ""));
  EXPECT_FALSE(has_prefix("efifb", "efifb:"));
  EXPECT_FALSE(has_prefix("Efifb:", "efifb:"));
}

struct request_case {
  std::vector<const char*> values;  // one parse_efifb_items call each
  graphics_request expected;
};

constexpr graphics_request start = {};
constexpr graphics_request preset = {graphics_request_resolution, 640, 480, 1, 24};

graphics_request parse_from(const graphics_request& initial, const std::vector<const char*>& v) {
  framebuffer_request = initial;
  for (const char* items : v) parse_efifb_items(items);
  return framebuffer_request;
}

void expect_request(const graphics_request& got, const graphics_request& want,
                    const std::string& what) {
  EXPECT_EQ(got.kind, want.kind) << what;
  EXPECT_EQ(got.mode_or_width, want.mode_or_width) << what;
  EXPECT_EQ(got.height, want.height) << what;
  EXPECT_EQ(got.pixel_format, want.pixel_format) << what;
  EXPECT_EQ(got.depth, want.depth) << what;
}

std::string describe(const std::vector<const char*>& v) {
  std::string s;
  for (const char* items : v) s += std::string("[") + items + "]";
  return s;
}

TEST(GraphicsRequest, AcceptedItemsWriteTheirFields) {
  const request_case cases[] = {
      {{"1024x768"}, {2, 1024, 768, -1, 0}},
      {{"800x600-rgb"}, {2, 800, 600, 0, 0}},
      {{"800x600-bgr"}, {2, 800, 600, 1, 0}},
      {{"800x600-16"}, {2, 800, 600, -1, 16}},
      {{"800x600-0"}, {2, 800, 600, -1, 0}},
      {{"800x600-256"}, {2, 800, 600, -1, 0}},   // low 8 bits: any depth
      {{"800x600-288"}, {2, 800, 600, -1, 32}},
      {{"0x600"}, {2, 0, 600, -1, 0}},           // width read with base 10
      {{"4294967297x1"}, {2, 1, 1, -1, 0}},      // low 32 bits
      {{"mode=2"}, {1, 2, 0, 0, 0}},
      {{"mode=0x1F"}, {1, 31, 0, 0, 0}},
      {{"mode=017"}, {1, 15, 0, 0, 0}},
      {{"mode="}, {1, 0, 0, 0, 0}},
      {{"mode=,auto"}, {3, 0, 0, 0, 0}},
      {{"auto"}, {3, 0, 0, 0, 0}},
      {{"list"}, {4, 0, 0, 0, 0}},
      {{"auto,list"}, {4, 0, 0, 0, 0}},
      {{"list,auto"}, {3, 0, 0, 0, 0}},
      {{"1024x768,mode=2"}, {1, 2, 768, -1, 0}},
      {{"1024x768", "list"}, {4, 1024, 768, -1, 0}},  // two "video" words, one record
      {{"bogus,800x600-bgr,"}, {2, 800, 600, 1, 0}},
  };
  for (const auto& c : cases) expect_request(parse_from(start, c.values), c.expected, describe(c.values));
}

TEST(GraphicsRequest, MalformedItemsAreSkippedAndTheRestIsRead) {
  const std::vector<const char*> skipped[] = {
      {""},
      {",,,"},
      {"mode=09"},          // octal reader stops at '9'
      {"mode=5+"},
      {"mode=5 "},
      {"mode=-1"},
      {"Mode=1"},
      {"1024X768"},
      {"1024x"},
      {"1024x768-"},
      {"1024x768-rgb24"},   // a format or a depth, never both
      {"1024x768-rgbx"},
      {"1024x768-RGB"},
      {"1024x768-x"},
      {"1024x768x"},
      {"x768"},
      {"autox"},
      {"lists"},
      {"auto "},
      {" list"},
  };
  for (const auto& v : skipped) {
    expect_request(parse_from(preset, v), preset, describe(v));
    // The item after a skipped one still counts.
    std::string then_list = std::string(v[0]) + ",list";
    graphics_request want = preset;
    want.kind = graphics_request_list;
    expect_request(parse_from(preset, {then_list.c_str()}), want, then_list);
  }
}

TEST(GraphicsRequest, ItemsAreOnlyRead) {
  const char items[] = "1024x768-rgb,mode=3,junk,auto";
  std::string copy = items;
  parse_from(start, {items});
  EXPECT_EQ(copy, items);
}

} // namespace
