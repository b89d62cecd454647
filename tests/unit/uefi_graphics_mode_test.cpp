// SPDX-License-Identifier: BSD-2-Clause
// Graphics mode selection against the fake firmware's graphics outputs: the
// choice of output, every kind of request, the mode list and its key wait,
// the framebuffer record's bytes, and a failure of every firmware call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_firmware.h"
#include "tests/support/fake_graphics.h"
#include "uefi/console.h"
#include "uefi/framebuffer_info.h"
#include "uefi/graphics_mode.h"
#include "uefi/graphics_request.h"
#include "uefi/key_wait.h"

namespace {

using boot_test::fake_firmware;
using boot_test::fake_graphics_output;
using boot_test::fake_mode;

// Runs the framebuffer configuration against fake graphics outputs and checks the mode chosen, the
// console text, the calls made and the record's bytes. A case sets up a fake firmware, then its
// outputs, and where needed stores a request in a global variable that the configuration reads. It
// then asks for the size of the handle list and passes that size on. The key wait and the mask
// arithmetic are also tested alone, and a final sweep makes the calls of a whole run fail one at a
// time.
constexpr EFI_PIXEL_BITMASK no_masks = {0, 0, 0, 0};
// Five bits of red from bit 11, six of green from bit 5 and five of blue from bit 0, which
// together span 16 bits.
constexpr EFI_PIXEL_BITMASK masks_565 = {0xf800, 0x07e0, 0x001f, 0};
// The reserved byte at the top belongs to the span, so a mode with these masks counts as 32 bits
// deep.
constexpr EFI_PIXEL_BITMASK masks_x888 = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
constexpr EFI_GRAPHICS_PIXEL_FORMAT rgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr EFI_GRAPHICS_PIXEL_FORMAT bgr = PixelBlueGreenRedReserved8BitPerColor;
constexpr EFI_GRAPHICS_PIXEL_FORMAT bitmask = PixelBitMask;
constexpr EFI_GRAPHICS_PIXEL_FORMAT blt = PixelBltOnly;

// A line of 0 pixels stands for the visible width: a 640 pixel mode of 32 bits built without the
// last argument is expected to have 2560 bytes per line.
fake_mode mode(UINT32 w, UINT32 h, EFI_GRAPHICS_PIXEL_FORMAT f, EFI_PIXEL_BITMASK m = no_masks,
               UINT32 pixels_per_line = 0) {
  return {w, h, f, m, pixels_per_line};
}

// Little-endian fields read from the record's bytes, not through its type.
uint32_t le(const framebuffer_info_record& r, size_t offset, size_t width) {
  const auto* b = reinterpret_cast<const uint8_t*>(&r);
  uint32_t v = 0;
  // The lowest address holds the lowest byte: 0x80 at 0x12 and 0x07 at 0x13 give 0x0780, which is
  // 1920. The result has 32 bits, so the width may be at most 4.
  for (size_t i = 0; i < width; ++i) v |= uint32_t(b[offset + i]) << (8 * i);
  return v;
}

// The main flow's framebuffer step on record: the size query, then the
// selection.
EFI_STATUS configure_on(fake_firmware& fw, framebuffer_info_record* record) {
  // A null buffer of size 0 makes LocateHandle answer with the number of bytes it needs, and the
  // configuration allocates its handle buffer from that.
  UINTN size = 0;
  EFI_STATUS status = fw.boot().LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                             nullptr, &size, nullptr);
  // A check that returns from the function at once can't be used here, because the function has a
  // result.
  EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
  return configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
}

// Base for tests with a single firmware and record. The record starts as zeros, so a byte that the
// configuration doesn't write reads as 0.
struct GraphicsModeTest : ::testing::Test {
  fake_firmware fw;
  framebuffer_info_record record{};

  EFI_STATUS configure() { return configure_on(fw, &record); }

  // The second argument is a mode number or a width, depending on the kind. The defaults of -1 for
  // the format and 0 for the depth match any mode.
  void request(uint32_t kind, uint32_t mode_or_width = 0, uint32_t height = 0,
               int32_t pixel_format = -1, uint8_t depth = 0) {
    framebuffer_request = {kind, mode_or_width, height, pixel_format, depth};
  }

  // Runs after the test body, when the outputs declared there are gone but the firmware is still
  // alive, so its errors and leftover memory can be examined for each test at once.
  void TearDown() override {
    EXPECT_TRUE(fw.errors.empty()) << fw.errors.front();
    EXPECT_TRUE(fw.pool_allocations().empty()) << "pool memory left allocated";
  }
};

// ---------------------------------------------------------------- output choice

struct output_case {
  const char* what;
  // The flag says whether the handle carries the marker of the console's output.
  std::vector<std::pair<EFI_GRAPHICS_PIXEL_FORMAT, bool>> outputs;  // current format, marker
  int chosen;  // index, or -1 for none
};

TEST(GraphicsModeCases, ChoosesTheConsoleOutputElseTheFirstUsableOne) {
  // A usable output with the marker wins even behind an unmarked one, otherwise the first usable
  // one is taken. Usable means a format below Blt-only in a signed comparison, so 7 is refused
  // while 0xffffffff, which is -1, passes.
  const output_case cases[] = {
      {"marker on the second", {{rgb, false}, {bgr, true}}, 1},
      {"no marker", {{rgb, false}, {bgr, false}}, 0},
      {"markers on both", {{bitmask, true}, {rgb, true}}, 0},
      {"Blt-only console output", {{blt, true}, {rgb, false}}, 1},
      {"Blt-only first, no marker", {{blt, false}, {bgr, false}, {rgb, true}}, 2},
      {"format above Blt-only", {{7, true}, {bgr, false}}, 1},
      {"negative format counts as usable", {{0xffffffff, false}, {rgb, false}}, 0},
      {"every output Blt-only", {{blt, true}, {blt, false}}, -1},
  };
  for (const auto& c : cases) {
    fake_firmware fw;  // fresh handle database per case
    // Declared after the firmware, so the outputs are destroyed before it.
    std::vector<std::unique_ptr<fake_graphics_output>> outputs;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      // Output i is told apart by its width.
      outputs.push_back(std::make_unique<fake_graphics_output>(
          std::vector<fake_mode>{mode(100 + i, 50, c.outputs[i].first)}, 0, c.outputs[i].second));
    }
    framebuffer_info_record r{};
    EFI_STATUS status = configure_on(fw, &r);
    if (c.chosen < 0) {
      EXPECT_EQ(status, EFI_NOT_FOUND) << c.what;
      const framebuffer_info_record zero{};
      // Without a usable output the record must stay as it was, with no field half filled.
      EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0) << c.what;
    } else {
      EXPECT_EQ(status, EFI_SUCCESS) << c.what;
      // The two bytes at 0x12 hold the width, so 101 means that the second output was described.
      EXPECT_EQ(le(r, 0x12, 2), 100u + c.chosen) << c.what;
    }
    EXPECT_EQ(fw.console_text(), "") << c.what;
    EXPECT_TRUE(fw.pool_allocations().empty()) << c.what;
    // Without a request the current mode is described as it stands, and no output needs to be
    // queried or switched.
    for (auto& o : outputs) EXPECT_TRUE(o->queried.empty() && o->set.empty()) << c.what;
  }
}

TEST_F(GraphicsModeTest, OutputWhoseProtocolLookupFailsIsPassedOver) {
  fake_graphics_output first({mode(100, 50, rgb)}, 0, true);
  fake_graphics_output second({mode(200, 50, rgb)}, 0, false);
  // The first lookup belongs to the marked output. Its failure must not end the search, so the
  // unmarked output of width 200 is used.
  fw.fail_service("BS.HandleProtocol", 1, EFI_UNSUPPORTED);
  EXPECT_EQ(configure(), EFI_SUCCESS);
  EXPECT_EQ(record.width, 200);
}

TEST(GraphicsModeCases, HandleBufferFailuresReturnTheirStatus) {
  // LocateHandle's first call is the caller's size query.
  const std::pair<const char*, unsigned> cases[] = {{"BS.AllocatePool", 1}, {"BS.LocateHandle", 2}};
  for (const auto& [service, k] : cases) {
    fake_firmware fw;
    fake_graphics_output output({mode(100, 50, rgb)}, 0, true);
    fw.fail_service(service, k, EFI_OUT_OF_RESOURCES);
    framebuffer_info_record r{};
    EXPECT_EQ(configure_on(fw, &r),
              EFI_OUT_OF_RESOURCES)
        << service;
    const framebuffer_info_record zero{};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0) << service;
    EXPECT_TRUE(fw.pool_allocations().empty()) << service;
    // Both failures come before an output is looked at.
    EXPECT_TRUE(output.queried.empty()) << service;
  }
}

// ---------------------------------------------------------------- requests

const std::vector<fake_mode> standard_modes = {
    mode(640, 480, rgb),                 // 0
    mode(800, 600, bgr),                 // 1
    mode(1024, 768, bitmask, masks_565), // 2
    mode(1280, 1024, blt),               // 3
    mode(1024, 768, rgb),                // 4
};

// A request, the state of the output before it and what must be seen afterwards.
struct selection_case {
  const char* what;
  graphics_request request;
  UINT32 current;
  // Mode numbers whose information can't be read.
  std::set<UINT32> query_fails;
  // Equal to the current mode when the request is refused or already met.
  UINT32 final_mode;
  const char* message;  // "" for none
  bool queries;         // whether any QueryMode is expected
};

// Runs each case on its own firmware, so calls, console text and modes don't carry over to the
// next one.
void run_selection_cases(const std::vector<fake_mode>& modes,
                         const std::vector<selection_case>& cases) {
  for (const auto& c : cases) {
    fake_firmware fw;
    fake_graphics_output output(modes, c.current, true);
    output.query_fails = c.query_fails;
    framebuffer_request = c.request;
    framebuffer_info_record r{};
    EXPECT_EQ(configure_on(fw, &r), EFI_SUCCESS)
        << c.what;
    EXPECT_EQ(output.current_mode(), c.final_mode) << c.what;
    // Setting the mode that is already active would only blank the screen again, so no SetMode
    // call is accepted in that case. Otherwise exactly one is expected.
    if (c.final_mode == c.current)
      EXPECT_TRUE(output.set.empty()) << c.what;
    else
      EXPECT_EQ(output.set, std::vector<UINT32>{c.final_mode}) << c.what;
    EXPECT_EQ(!output.queried.empty(), c.queries) << c.what;
    // Scans pass over the current mode: its information is at hand.
    EXPECT_EQ(std::count(output.queried.begin(), output.queried.end(), c.current), 0) << c.what;
    // Console output is compared as a whole, so an additional message fails the case too.
    std::string expected = *c.message ? std::string("EFI stub: ") + c.message : "";
    EXPECT_EQ(fw.console_text(), expected) << c.what;
    // The record describes the mode that is current afterwards.
    EXPECT_EQ(le(r, 0x12, 2), modes[c.final_mode].width) << c.what;
    EXPECT_EQ(le(r, 0x14, 2), modes[c.final_mode].height) << c.what;
    // The fake gives each mode its own framebuffer, 16 MiB apart: mode 2 lies at 0x42000000. A
    // record filled before the switch would hold the address of the old mode.
    EXPECT_EQ(le(r, 0x18, 4), 0x40000000u + c.final_mode * 0x1000000u) << c.what;
    EXPECT_TRUE(fw.pool_allocations().empty()) << c.what;
    EXPECT_TRUE(fw.errors.empty()) << c.what << ": " << fw.errors.front();
  }
}

TEST(GraphicsModeCases, NoRequestKeepsTheFirmwaresMode) {
  // A request lists kind, mode number or width, height, pixel format and depth. Both kinds here
  // are ignored although the second field names mode 2.
  run_selection_cases(standard_modes, {
      {"kind 0", {0, 2, 0, 0, 0}, 1, {}, 1, "", false},
      {"unknown kind", {9, 2, 0, 0, 0}, 1, {}, 1, "", false},
  });
}

TEST(GraphicsModeCases, ModeNumberRequest) {
  // The five modes are numbered 0 to 4, so 5 is refused before the firmware is asked about it. The
  // current mode needs no query either. Each refusal keeps mode 1 and prints its own message.
  run_selection_cases(standard_modes, {
      {"another usable mode", {1, 2, 0, 0, 0}, 1, {}, 2, "", true},
      {"the current mode", {1, 1, 0, 0, 0}, 1, {}, 1, "", false},
      {"MaxMode", {1, 5, 0, 0, 0}, 1, {}, 1, "ERROR: Requested mode is invalid\n", false},
      {"far above", {1, 0xffffffff, 0, 0, 0}, 1, {}, 1, "ERROR: Requested mode is invalid\n",
       false},
      {"QueryMode fails", {1, 0, 0, 0, 0}, 1, {0}, 1,
       "ERROR: Couldn't get mode information\n", true},
      {"Blt-only mode", {1, 3, 0, 0, 0}, 1, {}, 1, "ERROR: Invalid PixelFormat\n", true},
  });
}

TEST(GraphicsModeCases, ResolutionRequest) {
  // Four modes share one resolution and differ in format, so the format and the depth have to
  // decide between them.
  const std::vector<fake_mode> modes = {
      mode(1024, 768, bgr),                    // 0
      mode(800, 600, rgb),                     // 1
      mode(1024, 768, rgb),                    // 2
      mode(1024, 768, bitmask, masks_565),     // 3
      mode(1024, 768, blt),                    // 4
      mode(640, 480, bitmask, masks_x888),     // 5
  };
  const char* none = "ERROR: Couldn't find requested mode\n";
  // A match in the current mode ends the search before a query, even if a lower number matches
  // too. Otherwise the first match in ascending order wins. The depth of a bit-mask mode comes
  // from its masks, while rgb and bgr count as 32. A mode that can't be queried is skipped, and if
  // nothing is left the current mode stays and the message is printed.
  run_selection_cases(modes, {
      {"any format: the first match", {2, 1024, 768, -1, 0}, 1, {}, 0, "", true},
      {"rgb", {2, 1024, 768, 0, 0}, 1, {}, 2, "", true},
      {"bgr", {2, 1024, 768, 1, 0}, 1, {}, 0, "", true},
      {"depth 16 is the bit-mask mode", {2, 1024, 768, -1, 16}, 1, {}, 3, "", true},
      {"depth 32 counts rgb and bgr", {2, 1024, 768, -1, 32}, 1, {}, 0, "", true},
      {"bit-mask mode of 32 bits", {2, 640, 480, -1, 32}, 1, {}, 5, "", true},
      {"depth 24 matches no rgb or bgr mode", {2, 1024, 768, -1, 24}, 1, {}, 1, none, true},
      {"current matches, a lower one too", {2, 1024, 768, -1, 0}, 2, {}, 2, "", false},
      {"current matches by format", {2, 1024, 768, 0, 32}, 2, {}, 2, "", false},
      {"failing QueryMode is passed over", {2, 1024, 768, 1, 0}, 1, {0}, 1, none, true},
      {"failing QueryMode, later match", {2, 1024, 768, -1, 0}, 1, {0}, 2, "", true},
      {"Blt-only mode never matches", {2, 1024, 768, 3, 0}, 1, {}, 1, none, true},
      {"no such resolution", {2, 1920, 1080, -1, 0}, 1, {}, 1, none, true},
  });
}

TEST(GraphicsModeCases, BestModeRequest) {
  const graphics_request best = {3, 0, 0, 0, 0};
  // Starting at mode 0, mode 1 wins by area, 480000 pixels against 307200. Mode 2 has the same
  // area but 32 bits instead of 16 and replaces it. Mode 3 is merely equal and does not, and mode
  // 4 is refused for its format.
  const std::vector<fake_mode> equal = {
      mode(640, 480, rgb),                  // 0
      mode(800, 600, bitmask, masks_565),   // 1: larger, 16 bits
      mode(800, 600, rgb),                  // 2: same area, 32 bits
      mode(800, 600, bgr),                  // 3: same area and bits
      mode(1920, 1080, blt),                // 4: largest but unusable
  };
  // A candidate has to be strictly better to replace the best so far. The comparison begins with
  // the current mode, so mode 3 stays when it is current, although mode 2 has a lower number and
  // equals it.
  run_selection_cases(equal, {
      {"deeper at equal area, lower number at a tie", best, 0, {}, 2, "", true},
      {"the current mode beats an equal one", best, 3, {}, 3, "", true},
      {"a failing QueryMode is passed over", best, 0, {2}, 3, "", true},
  });
  // Area is compared before depth: 786432 pixels of 16 bits beat 480000 pixels of 32 bits,
  // whichever of the two is current.
  const std::vector<fake_mode> area_first = {
      mode(1024, 768, bitmask, masks_565),  // 0: larger, fewer bits
      mode(800, 600, rgb),                  // 1
  };
  run_selection_cases(area_first, {
      {"a larger, shallower mode replaces", best, 1, {}, 0, "", true},
      {"a smaller, deeper mode never does", best, 0, {}, 0, "", true},
  });
}

TEST_F(GraphicsModeTest, FailingSetModeIsReportedAndTheRecordStillFilled) {
  fake_graphics_output output(standard_modes, 1, true);
  output.set_mode_status = EFI_DEVICE_ERROR;
  request(graphics_request_mode, 2);
  // A mode that can't be set is no reason to give up the display. The old mode still works, so the
  // call succeeds.
  EXPECT_EQ(configure(), EFI_SUCCESS);
  EXPECT_EQ(output.set, std::vector<UINT32>{2});
  EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to set requested mode\n");
  // This is the width of mode 1, which stayed active, and not the 1024 of the requested mode.
  EXPECT_EQ(record.width, 800);
  EXPECT_EQ(le(record, 0x36, 4), 1u);
}

// ---------------------------------------------------------------- mode list

const std::vector<fake_mode> list_modes = {
    mode(640, 480, rgb),                  // 0
    mode(800, 600, bgr),                  // 1, current
    mode(1024, 768, bitmask, masks_565),  // 2
    mode(1280, 1024, blt),                // 3
    mode(320, 200, 7),                    // 4
    mode(320, 240, 0xffffffff),           // 5
    mode(1600, 1200, rgb),                // 6, QueryMode fails
    mode(1920, 1080, bitmask, masks_x888),// 7
};

// The heading counts the modes the output claims to have, so it says 0-7 although mode 6 is
// missing because its query fails. Bit-mask modes show their depth in place of a format name. Mode
// 5 has an unknown format but no minus sign, since its value is negative and passes as usable.
const std::string list_text =
    "Available graphics modes are 0-7\n"
    "  * = current mode\n"
    "  - = unusable mode\n"
    "Mode   0   : Resolution 640x480-rgb\n"
    "Mode   1 * : Resolution 800x600-bgr\n"
    "Mode   2   : Resolution 1024x768-16\n"
    "Mode   3  -: Resolution 1280x1024-blt\n"
    "Mode   4  -: Resolution 320x200-xxx\n"
    "Mode   5   : Resolution 320x240-xxx\n"
    "Mode   7   : Resolution 1920x1080-32\n"
    "\nPress any key to continue (or wait 10 seconds)\n";

TEST(GraphicsModeCases, ListShowsEveryModeAtEveryThresholdAndWaitsForAKey) {
  // The list is an answer to a request, so the same text is expected at each of these message
  // thresholds.
  for (int32_t threshold : {7, 4, 10}) {
    fake_firmware fw;
    fake_graphics_output output(list_modes, 1, true);
    output.query_fails = {6};
    message_threshold = threshold;
    // The 2 in the mode field must have no effect on a list request, and the check that no mode
    // was set confirms it.
    framebuffer_request = {graphics_request_list, 2, 0, 0, 0};
    fw.keys.push_back({0, u'x'});
    framebuffer_info_record r{};
    EXPECT_EQ(configure_on(fw, &r), EFI_SUCCESS);
    EXPECT_EQ(fw.console_text(), list_text) << "threshold " << threshold;
    EXPECT_TRUE(fw.keys.empty()) << "the key is read";
    EXPECT_TRUE(output.set.empty());
    EXPECT_EQ(r.width, 800);
    // The pause is a fallback for a wait that fails; here the key ended the wait.
    EXPECT_EQ(fw.stalled_microseconds, 0u);
    EXPECT_TRUE(fw.pool_allocations().empty());
  }
}

TEST_F(GraphicsModeTest, ListWithoutAKeyGoesOnAfterTheTimeOut) {
  fake_graphics_output output(list_modes, 1, true);
  output.query_fails = {6};
  request(graphics_request_list);
  EXPECT_EQ(configure(), EFI_SUCCESS);
  EXPECT_EQ(fw.console_text(), list_text);
  // Running into the time-out is a normal end of the wait, so it must not be followed by the
  // fallback pause of another ten seconds.
  EXPECT_EQ(fw.stalled_microseconds, 0u);
}

struct key_failure_case {
  const char* what;
  const char* service;  // failing service; null: no console input
};

// If the wait itself can't work, the list would scroll away at once. A plain pause of the same
// length replaces it, and the configuration still succeeds.
TEST(GraphicsModeCases, ListWithAFailingKeyWaitPausesTenSeconds) {
  const key_failure_case cases[] = {
      {"no console input", nullptr},
      {"CreateEvent", "BS.CreateEvent"},
      {"SetTimer", "BS.SetTimer"},
      {"WaitForEvent", "BS.WaitForEvent"},
      {"ReadKeyStroke", "ConIn.ReadKeyStroke"},
  };
  for (const auto& c : cases) {
    fake_firmware fw;
    fake_graphics_output output({mode(640, 480, rgb)}, 0, true);
    framebuffer_request = {graphics_request_list, 0, 0, 0, 0};
    if (c.service)
      fw.fail_service(c.service, 1, EFI_DEVICE_ERROR);
    else
      fw.system_table()->ConIn = nullptr;
    // A key is ready in each case, so it is the failing service that ends the wait and not a lack
    // of input.
    fw.keys.push_back({0, u'x'});
    framebuffer_info_record r{};
    EXPECT_EQ(configure_on(fw, &r), EFI_SUCCESS)
        << c.what;
    EXPECT_EQ(fw.console_text(),
              "Available graphics modes are 0-0\n"
              "  * = current mode\n"
              "  - = unusable mode\n"
              "Mode   0 * : Resolution 640x480-rgb\n"
              "\nPress any key to continue (or wait 10 seconds)\n"
              "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n")
        << c.what;
    // Ten seconds in microseconds, the unit that the firmware's Stall service takes.
    EXPECT_EQ(fw.stalled_microseconds, 10000000u) << c.what;
    // The last firmware call is a release, so a failed wait doesn't skip the cleanup.
    EXPECT_EQ(fw.call_names().back(), "BS.FreePool") << c.what;
    EXPECT_TRUE(fw.pool_allocations().empty()) << c.what;
    EXPECT_TRUE(fw.errors.empty()) << c.what;
  }
}

TEST_F(GraphicsModeTest, ListWithoutAUsableOutputShowsNothing) {
  fake_graphics_output output({mode(640, 480, blt)}, 0, true);
  request(graphics_request_list);
  fw.keys.push_back({0, u'x'});
  // The output is chosen before the request is handled. With none usable there is nothing to list,
  // and the waiting key stays unread.
  EXPECT_EQ(configure(), EFI_NOT_FOUND);
  EXPECT_EQ(fw.console_text(), "");
  EXPECT_EQ(fw.keys.size(), 1u);
  EXPECT_TRUE(output.queried.empty());
}

// ---------------------------------------------------------------- key wait

struct KeyWaitTest : ::testing::Test {
  fake_firmware fw;
  std::vector<std::pair<EFI_TIMER_DELAY, UINT64>> timers;
  // The service table holds plain function pointers, for which a lambda can't capture anything.
  // The replacement finds the running test through this pointer.
  static inline KeyWaitTest* self = nullptr;
  // The fake's own function, kept so that the replacement can pass the call on.
  decltype(EFI_BOOT_SERVICES::SetTimer) real_set_timer = nullptr;

  void SetUp() override {
    self = this;
    real_set_timer = fw.boot().SetTimer;
    // Calls the original after recording, so the timer is really armed in the fake and its expiry
    // can end the wait.
    fw.boot().SetTimer = [](EFI_EVENT e, EFI_TIMER_DELAY type, UINT64 trigger) {
      self->timers.emplace_back(type, trigger);
      return self->real_set_timer(e, type, trigger);
    };
  }
};

TEST_F(KeyWaitTest, ArmsARelativeTimerIn100NanosecondUnits) {
  EFI_INPUT_KEY key{};
  // No key is queued, so the timer has to end the wait.
  EXPECT_EQ(wait_keypress_or_timeout(10000000, &key), EFI_TIMEOUT);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].first, TimerRelative);
  // One microsecond is ten units of 100 nanoseconds, so 10000000 microseconds become 100000000
  // units.
  EXPECT_EQ(timers[0].second, 100000000u);
  // The timer event must be closed after a time-out too, or each wait would leave one behind.
  EXPECT_EQ(fw.call_names(), (std::vector<std::string>{"BS.CreateEvent", "BS.SetTimer",
                                                       "BS.WaitForEvent", "BS.CloseEvent"}));
  // No overflow in 32 bits: the largest time-out still fits.
  timers.clear();
  wait_keypress_or_timeout(0xffffffff, &key);
  // 4294967295 * 10 is 42949672950, which needs more than 32 bits, so the factor has to be applied
  // in 64.
  EXPECT_EQ(timers.at(0).second, 0xffffffffull * 10);
}

TEST_F(KeyWaitTest, ReadsTheKeyWhenItComesFirst) {
  fw.keys.push_back({0x17, u'q'});
  EFI_INPUT_KEY key{};
  EXPECT_EQ(wait_keypress_or_timeout(1000, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, 0x17);
  EXPECT_EQ(key.UnicodeChar, u'q');
}

TEST(KeyWaitCases, FailuresCloseTheTimerAndReturnTheirStatus) {
  struct failure_case {
    const char* service;
    std::vector<std::string> calls;
  };
  // If the event can't be created there is nothing to close; from SetTimer on, each failure has to
  // close it. The fake's call names show no entry for the key read, so that case looks like a
  // successful wait and differs in its status alone.
  const failure_case cases[] = {
      {"BS.CreateEvent", {"BS.CreateEvent"}},
      {"BS.SetTimer", {"BS.CreateEvent", "BS.SetTimer", "BS.CloseEvent"}},
      {"BS.WaitForEvent", {"BS.CreateEvent", "BS.SetTimer", "BS.WaitForEvent", "BS.CloseEvent"}},
      {"ConIn.ReadKeyStroke",
       {"BS.CreateEvent", "BS.SetTimer", "BS.WaitForEvent", "BS.CloseEvent"}},
  };
  for (const auto& c : cases) {
    fake_firmware fw;
    fw.fail_service(c.service, 1, EFI_DEVICE_ERROR);
    fw.keys.push_back({0, u'x'});
    EFI_INPUT_KEY key{};
    EXPECT_EQ(wait_keypress_or_timeout(1000, &key), EFI_DEVICE_ERROR) << c.service;
    EXPECT_EQ(fw.call_names(), c.calls) << c.service;
  }
  fake_firmware fw;
  fw.system_table()->ConIn = nullptr;
  EFI_INPUT_KEY key{};
  // Without console input there is no key event to wait for. This is found out first, before a
  // timer event exists that would need closing.
  EXPECT_EQ(wait_keypress_or_timeout(1000, &key), EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.calls().empty());
}

// ---------------------------------------------------------------- the record

TEST(GraphicsModeBits, BitsPerPixelAndMaskFields) {
  // The two fixed formats have 32 bits whatever their masks contain. Masks matter for the bit-mask
  // format alone, where empty ones give 0.
  EXPECT_EQ(mode_bits_per_pixel(rgb, no_masks), 32);
  EXPECT_EQ(mode_bits_per_pixel(bgr, masks_565), 32);
  EXPECT_EQ(mode_bits_per_pixel(blt, no_masks), 32);
  EXPECT_EQ(mode_bits_per_pixel(bitmask, no_masks), 0);
  EXPECT_EQ(mode_bits_per_pixel(bitmask, masks_565), 16);
  EXPECT_EQ(mode_bits_per_pixel(bitmask, masks_x888), 32);
  // Bits 4 to 11 are set, which is a span of 8; the unused bits below don't count. In the next
  // check the colour and reserved masks are taken together, and bits 31 and 0 span 32.
  EXPECT_EQ(mode_bits_per_pixel(bitmask, {0x0ff0, 0, 0, 0}), 8);  // span, not count
  EXPECT_EQ(mode_bits_per_pixel(bitmask, {0x80000000, 0, 0, 1}), 32);

  struct mask_case {
    uint32_t mask;
    uint8_t position, size;
  };
  // The position is the lowest set bit and the size reaches up to the highest one, so gaps are
  // included: 0x0101 has bits 0 and 8 and a size of 9. An empty mask gives 0 for both.
  const mask_case cases[] = {{0xf800, 11, 5}, {0x07e0, 5, 6}, {0x001f, 0, 5}, {0, 0, 0},
                             {0xff000000, 24, 8}, {0x80000000, 31, 1}, {0xffffffff, 0, 32},
                             {0x0101, 0, 9}};
  for (const auto& c : cases) {
    // Starting from a value that no case expects shows that both results are written even for an
    // empty mask.
    uint8_t position = 0xaa, size = 0xaa;
    mask_position_size(c.mask, &position, &size);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(size, c.size) << std::hex << c.mask;
  }
}

TEST_F(GraphicsModeTest, RecordOfAn8BitPerColourRgbMode) {
  fake_graphics_output output({mode(1920, 1080, rgb, no_masks, 1920)}, 0, true);
  output.set_framebuffer_base(0x80000000);
  EXPECT_EQ(configure(), EFI_SUCCESS);
  // 7680 = 0x1e00 bytes per line, 8294400 = 0x7e9000 bytes.
  const uint8_t expected[64] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x70,                // 0x00
      0, 0, 0x80, 0x07, 0x38, 0x04, 32, 0, 0, 0, 0, 0x80, 0, 0x90, 0x7e, 0,  // 0x10
      0, 0, 0, 0, 0x00, 0x1e, 8, 0, 8, 8, 8, 16, 8, 24, 0, 0,          // 0x20
      0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,                  // 0x30
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  // Compares the unused bytes as well, so a field of the wrong width or at the wrong offset is
  // noticed even if its own value is right.
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

// A mode and a framebuffer address with the fields they must lead to.
struct record_case {
  const char* what;
  fake_mode mode;
  UINT64 base;
  // red, green, blue, reserved: size then position
  uint8_t channels[8];
  // The depth is in bits, while the line length and the total size are in bytes.
  uint32_t depth, line_length, size, flags;
};

TEST(GraphicsModeCases, RecordFieldsByPixelFormatAndAddress) {
  // The line length comes from the pixels per line and not from the width: 832 * 4 is 3328 for the
  // bgr mode, and 1030 * 2 is 2060 for the 16-bit one. The size is computed from the stored line
  // length, so the cut value gives 14464 * 10 = 144640. The flags gain the bit of value 2 once the
  // address needs more than 32 bits.
  const record_case cases[] = {
      {"bgr", mode(800, 600, bgr, no_masks, 832), 0x40000000,
       {8, 16, 8, 8, 8, 0, 8, 24}, 32, 3328, 3328 * 600, 1},
      {"565 bit mask", mode(1024, 768, bitmask, masks_565, 1030), 0x40000000,
       {5, 11, 6, 5, 5, 0, 0, 0}, 16, 2060, 2060 * 768, 1},
      {"x888 bit mask", mode(640, 480, bitmask, masks_x888), 0x40000000,
       {8, 16, 8, 8, 8, 0, 8, 24}, 32, 2560, 2560 * 480, 1},
      {"framebuffer at 4 GiB", mode(640, 480, rgb), 0x100000000ull,
       {8, 0, 8, 8, 8, 16, 8, 24}, 32, 2560, 2560 * 480, 3},
      {"framebuffer above 4 GiB", mode(640, 480, rgb), 0x1234567890ull,
       {8, 0, 8, 8, 8, 16, 8, 24}, 32, 2560, 2560 * 480, 3},
      // 16 bits of line length: 20000 pixels x 4 = 80000 is stored as 14464.
      {"line length cut to 16 bits", mode(20000, 10, rgb), 0x40000000,
       {8, 0, 8, 8, 8, 16, 8, 24}, 32, 80000 & 0xffff, (80000 & 0xffff) * 10, 1},
  };
  for (const auto& c : cases) {
    fake_firmware fw;
    fake_graphics_output output({c.mode}, 0, true);
    output.set_framebuffer_base(c.base);
    framebuffer_info_record r{};
    ASSERT_EQ(configure_on(fw, &r), EFI_SUCCESS);
    EXPECT_EQ(le(r, 0x12, 2), c.mode.width) << c.what;
    EXPECT_EQ(le(r, 0x14, 2), c.mode.height) << c.what;
    EXPECT_EQ(le(r, 0x16, 2), c.depth) << c.what;
    // The address is stored in two halves: 0x1234567890 gives 0x34567890 here and 0x12 in the
    // field at 0x3a.
    EXPECT_EQ(le(r, 0x18, 4), static_cast<uint32_t>(c.base)) << c.what;
    EXPECT_EQ(le(r, 0x3a, 4), static_cast<uint32_t>(c.base >> 32)) << c.what;
    EXPECT_EQ(le(r, 0x36, 4), c.flags) << c.what;
    EXPECT_EQ(le(r, 0x24, 2), c.line_length) << c.what;
    EXPECT_EQ(le(r, 0x1c, 4), c.size) << c.what;
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(le(r, 0x26 + i, 1), c.channels[i]) << c.what << i;
    EXPECT_EQ(le(r, 0x0f, 1), 0x70u) << c.what;
    EXPECT_EQ(le(r, 0x32, 2), 1u) << c.what;
    for (size_t offset : {0x00, 0x04, 0x08, 0x0b, 0x10, 0x20, 0x2e, 0x34, 0x3e}) {
      // The widths are chosen so that a read ends before the next field in use. Four bytes from
      // 0x0b end at 0x0e, just before the 0x70 at 0x0f, and two bytes from 0x10 end before the
      // width at 0x12.
      size_t width = offset == 0x0b ? 4 : (offset == 0x10 || offset == 0x34 || offset == 0x3e) ? 2 : 4;
      EXPECT_EQ(le(r, offset, width), 0u) << c.what << " at " << offset;
    }
  }
}

// ---------------------------------------------------------------- every call failing

// The main flow's step: create the table, configure, remove it on failure.
struct step_outcome {
  framebuffer_info_record* record;
  EFI_STATUS status;
};

step_outcome framebuffer_step(fake_firmware& fw) {
  UINTN size = 0;
  // Without a graphics output the step ends here, before a table has been created that would have
  // to be removed.
  if (fw.boot().LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                             nullptr) != EFI_BUFFER_TOO_SMALL)
    return {nullptr, EFI_NOT_FOUND};
  framebuffer_info_record* record = create_framebuffer_info_table();
  if (record == nullptr) return {nullptr, EFI_OUT_OF_RESOURCES};
  EFI_STATUS status = configure_framebuffer(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
  // An installed table promises a filled record, so it has to be removed again when the
  // configuration fails.
  if (status != EFI_SUCCESS) {
    remove_framebuffer_info_table(record);
    record = nullptr;
  }
  return {record, status};
}

TEST(GraphicsModeSweep, EveryFailingCallLeavesATableOnlyWithAFilledRecord) {
  // One request of each kind that acts on the modes. No key is queued for the list, so its wait
  // ends by the time-out.
  const graphics_request requests[] = {
      {graphics_request_mode, 2, 0, 0, 0},
      {graphics_request_resolution, 1024, 768, 0, 0},
      {graphics_request_auto, 0, 0, 0, 0},
      {graphics_request_list, 0, 0, 0, 0},
  };
  for (const auto& req : requests) {
    std::vector<std::string> services;
    {
      fake_firmware fw;
      // The marked output is unusable, which makes the search go on to the second one and adds its
      // calls to the sweep.
      fake_graphics_output blt_only({mode(320, 200, blt)}, 0, true);
      fake_graphics_output output(standard_modes, 1, false);
      framebuffer_request = req;
      // The undisturbed run has to succeed, because its calls are the list that the sweep below
      // works through.
      ASSERT_NE(framebuffer_step(fw).record, nullptr);
      for (const auto& call : fw.calls()) services.push_back(call.service);
    }
    // Call numbers start at 1, hence the n - 1 in the look-ups. The setup is the same as in the
    // recorded run, so call n is the same service up to the point of failure.
    for (unsigned n = 1; n <= services.size(); ++n) {
      // A release that fails keeps its buffer; nothing can be done about it.
      if (services[n - 1] == "BS.FreePool") continue;
      fake_firmware fw;
      fake_graphics_output blt_only({mode(320, 200, blt)}, 0, true);
      fake_graphics_output output(standard_modes, 1, false);
      framebuffer_request = req;
      fw.fail_call(n, EFI_DEVICE_ERROR);
      step_outcome out = framebuffer_step(fw);
      const std::string what =
          "kind " + std::to_string(req.kind) + ", call " + std::to_string(n) + " (" +
          fw.calls().at(n - 1).service + ") failing";
      EXPECT_TRUE(fw.errors.empty()) << what << ": " << fw.errors.front();
      void* table = fw.configuration_table(framebuffer_info_table_guid);
      auto live = fw.pool_allocations();
      // Some failures are survived, such as a mode that can't be queried, and others end the step.
      // Either outcome is accepted as long as table, memory and record agree with each other.
      if (out.record != nullptr) {
        EXPECT_EQ(table, out.record) << what;
        ASSERT_EQ(live.size(), 1u) << what;  // the record alone
        EXPECT_EQ(live[0].type, EfiRuntimeServicesData) << what;
        // The lowest flag bit and the value at 0x0f are zero in a new record, so they show that it
        // was filled in.
        EXPECT_EQ(le(*out.record, 0x36, 4) & 1, 1u) << what;
        EXPECT_EQ(le(*out.record, 0x0f, 1), 0x70u) << what;
        // The successful step handed the record over, so the test has to release it.
        fw.boot().FreePool(out.record);
      } else {
        EXPECT_EQ(table, nullptr) << what;
        EXPECT_TRUE(live.empty()) << what;
      }
    }
  }
}

}  // namespace
