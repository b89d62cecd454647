// SPDX-License-Identifier: BSD-2-Clause
// The stub options: the tokeniser's quoting and splitting rules, value
// lists, and what each word sets, in command-line order.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/text_firmware.h"
#include "uefi/console.h"
#include "uefi/options.h"

namespace {

// The items handed on by every "video=efifb:" word, in order.
std::vector<std::string> graphics_items;

} // namespace

// Stands in for the graphics request parser, which has its own tests; here
// only what the options hand to it matters.
extern "C" __attribute__((weak)) void parse_efifb_items(const char* items) {
  // Stores a copy of the text, because the option buffer has already been released when the tests
  // look at the list.
  graphics_items.emplace_back(items);
}

namespace {

using boot_test::text_firmware;

// An absent value and an empty one are different results: "a" has no value, "a=" has an empty one.
struct word {
  std::string name;
  std::optional<std::string> value;
  bool operator==(const word&) const = default;
};

// The brackets make blanks and empty strings visible in failure output; an absent value prints
// nothing after the name.
std::ostream& operator<<(std::ostream& os, const word& w) {
  os << '[' << w.name << ']';
  if (w.value) os << "=[" << *w.value << ']';
  return os;
}

// Splits a writable copy, since the splitter takes a mutable pointer and hands back strings inside
// that buffer. The words are copied out before the buffer goes away.
std::vector<word> split_all(const std::string& text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back(0);
  std::vector<word> words;
  // Leading white space is skipped once here. Later calls must return a pointer already past the
  // blanks, or trailing ones would add an empty word.
  char* p = skip_space_class(copy.data());
  while (*p != 0) {
    char* name;
    char* value;
    char* next = split_next_word(p, &name, &value);
    // The loop ends only when p reaches the NUL, so each call has to move forward.
    EXPECT_GT(next, p);
    p = next;
    words.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }
  return words;
}

struct split_case {
  std::string text;
  std::vector<word> words;
};

TEST(SplitNextWord, QuotesSplitsAndWhiteSpace) {
  const auto none = std::nullopt;
  // The first "=" that is not the word's first character splits it. A quote that opens the word or
  // the value is dropped, while inner quotes stay and only switch splitting at blanks off and on.
  // In the text "a="b" c the quote after "=" closes, the one after b reopens, and the rest
  // including the blank becomes the value. Byte 0xa0 counts as white space, so the UTF-8 pair c2
  // a0 leaves its first byte on the word.
  const split_case cases[] = {
      {"", {}},
      {" \t\r\n\v\f ", {}},
      {"a b=c", {{"a", none}, {"b", "c"}}},
      {"  lead   trail  ", {{"lead", none}, {"trail", none}}},
      {"a= b", {{"a", ""}, {"b", none}}},
      {"a=b=c a==b", {{"a", "b=c"}, {"a", "=b"}}},
      {"=abc", {{"=abc", none}}},
      {"\"name=value\" x", {{"name", "value"}, {"x", none}}},
      {"name=\"va lue\" x", {{"name", "va lue"}, {"x", none}}},
      {"\"quoted name\" next", {{"quoted name", none}, {"next", none}}},
      {"\"=v\"", {{"=v", none}}},
      {"na\"me=v", {{"na\"me", "v"}}},
      {"a=v\"x\"y", {{"a", "v\"x\"y"}}},
      {"a=\"v", {{"a", "v"}}},
      {"a=\"", {{"a", ""}}},
      {"\"abc def", {{"abc def", none}}},         // unclosed: runs to the end
      {"a \"", {{"a", none}, {"", none}}},        // lone quote: empty word
      {"na\"m e\"=x y", {{"na\"m e\"", "x"}, {"y", none}}},
      {"\"a=\"b\" c", {{"a", "b\" c"}}},           // the second quote reopens
      {"x\xc2\xa0y", {{"x\xc2", none}, {"y", none}}},
      {"x\xa0\xa0y", {{"x", none}, {"y", none}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_all(c.text), c.words) << "text [" << c.text << "]";
}

TEST(OptionListContains, OnlyWholeElementsMatch) {
  struct row {
    const char* list;
    const char* word;
    bool expected;
  };
  // Elements are compared in full between commas, with case, quotes and any "=value" part
  // counting. Empty elements are passed over.
  const row rows[] = {
      {"novamap", "novamap", true},
      {"debug,novamap", "novamap", true},
      {"novamap,debug", "novamap", true},
      {",,novamap", "novamap", true},
      {"novamapx", "novamap", false},
      {"xnovamap", "novamap", false},
      {"nova", "novamap", false},
      {"debug=1", "debug", false},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", false},
      {"\"debug\"", "debug", false},
      {"", "debug", false},
      {"Debug", "debug", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(option_list_contains(r.list, r.word), r.expected) << r.list << " / " << r.word;
}

TEST(SkipSpaceClass, StopsAtNulAndNonSpace) {
  char text[] = " \t\xa0x";
  EXPECT_EQ(skip_space_class(text), text + 3);
  char empty[] = "";
  EXPECT_EQ(skip_space_class(empty), empty);
}

// A snapshot of the four global options. The defaults are the state each test starts from, not
// necessarily what the program starts with.
struct settings {
  int32_t threshold = 7;
  uint8_t noinitrd = 0;
  uint8_t novamap = 0;
  uint8_t pci = 0;
  bool operator==(const settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const settings& s) {
  // Without the casts to int the uint8_t fields would print as characters.
  return os << "threshold " << s.threshold << " noinitrd " << int(s.noinitrd) << " novamap "
            << int(s.novamap) << " pci " << int(s.pci);
}

settings current() {
  // Filled by position, so the order has to follow the fields of the struct.
  return {message_threshold, opt_noinitrd, opt_novamap, opt_disable_early_pci_dma};
}

void set(const settings& s) {
  message_threshold = s.threshold;
  opt_noinitrd = s.noinitrd;
  opt_novamap = s.novamap;
  opt_disable_early_pci_dma = s.pci;
}

struct StubOptionsTest : ::testing::Test {
  text_firmware firmware{boot_test::add_test_failure};
  // Read while the fixture is constructed, before SetUp overwrites the globals; TearDown puts the
  // values back for other tests in the same program.
  settings saved = current();
  void SetUp() override {
    set(settings{});
    graphics_items.clear();
  }
  void TearDown() override { set(saved); }
};

std::string filler(size_t n) { return std::string(n, 'x'); }

struct options_case {
  std::string cmdline;
  settings expected;
  std::vector<std::string> graphics = {};
  // Settings before the call, for rows that show which flags a word clears and which it keeps.
  settings start = {};
};

TEST_F(StubOptionsTest, WordsActInOrder) {
  const settings initial;
  const settings novamap_set{7, 0, 1, 0};
  const settings pci_set{7, 0, 0, 1};
  // An "efi=" word sets novamap afresh, so a later "efi=debug" clears it, but the PCI flag changes
  // only when one of its two words is present, and the "no_" form wins in either order. A bare
  // "--" ends the reading, "--=x" does not. The filler rows give 1017 + 1 + 5 = 1023 bytes, all
  // read, and 1024 bytes, where the last letter of "quiet" is lost.
  const options_case cases[] = {
      {"", initial},
      {"root=/dev/sda1 rw console=ttyS0 nokaslr", initial},
      {"quiet", {4, 0, 0, 0}},
      {"quiet=no", {4, 0, 0, 0}},
      {"QUIET", initial},
      {"noinitrd", {7, 1, 0, 0}},
      {"noinitrd=0", {7, 1, 0, 0}},
      {"-- quiet", initial},
      {"noinitrd -- quiet", {7, 1, 0, 0}},
      {"--=x quiet", {4, 0, 0, 0}},
      {"efi", novamap_set, {}, novamap_set},
      {"efi=", initial, {}, novamap_set},
      {"efi=novamap", novamap_set},
      {"efi=novamap efi=debug", {10, 0, 0, 0}},
      {"efi=disable_early_pci_dma efi=debug", {10, 0, 0, 1}},
      {"efi=debug", {10, 0, 0, 1}, {}, pci_set},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", initial},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", initial, {}, pci_set},
      {"efi=debug quiet", {4, 0, 0, 0}},
      {"quiet efi=debug", {10, 0, 0, 0}},
      {"efi=debug=1", initial},
      {"efi=\"de\"bug", initial},
      {"\"efi=debug\"", {10, 0, 0, 0}},
      {"efi=\"debug,novamap\"", {10, 0, 1, 0}},
      {"x\xc2\xa0quiet", {4, 0, 0, 0}},
      {filler(1017) + " quiet", {4, 0, 0, 0}},  // 1023 bytes: all read
      {filler(1018) + " quiet", initial},       // "quie" at the cut
      {"video=efifb:auto", initial, {"auto"}},
      {"video=efifb:", initial, {""}},
      {"video=\"efifb:list\"", initial, {"list"}},
      {"video=efifb:1024x768 video=efifb:mode=2", initial, {"1024x768", "mode=2"}},
      {"video=vesafb:auto video=efifb video", initial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("command line [" + c.cmdline.substr(0, 60) + "]");
    set(c.start);
    graphics_items.clear();
    firmware.allocations.clear();
    const std::string before = c.cmdline;
    EXPECT_EQ(read_stub_options(c.cmdline.c_str()), EFI_SUCCESS);
    EXPECT_EQ(current(), c.expected);
    EXPECT_EQ(graphics_items, c.graphics);
    // The caller's string must stay as it was; splitting happens in the allocated copy.
    EXPECT_EQ(c.cmdline, before);
    ASSERT_EQ(firmware.allocations.size(), 1u);
    EXPECT_EQ(firmware.allocations[0].type, EfiLoaderData);
    // At most 1023 bytes are copied, plus one for the NUL, so both filler rows ask for 1024.
    EXPECT_EQ(firmware.allocations[0].size, std::min<size_t>(c.cmdline.size(), 1023) + 1);
    EXPECT_TRUE(firmware.live.empty());
  }
  EXPECT_TRUE(firmware.calls.empty());  // nothing is ever printed
}

TEST_F(StubOptionsTest, NullCommandLineAllocatesNothing) {
  EXPECT_EQ(read_stub_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(current(), settings{});
  EXPECT_TRUE(firmware.allocations.empty());
}

TEST_F(StubOptionsTest, FailedAllocationChangesNothing) {
  firmware.pool_status = EFI_OUT_OF_RESOURCES;
  // These words would change the threshold and two flags, so unchanged settings prove that nothing
  // was read before the allocation.
  EXPECT_EQ(read_stub_options("quiet noinitrd efi=debug,novamap"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(current(), settings{});
  // A buffer that was never obtained must not be released.
  EXPECT_EQ(firmware.frees, 0);
}

} // namespace
