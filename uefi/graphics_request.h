// SPDX-License-Identifier: BSD-2-Clause
// The graphics request of the command line ("video=efifb:..."), read by the
// stub options and used by graphics mode selection.
#pragma once
#include <stdint.h>

// What the request asks for.
constexpr uint32_t graphics_request_none = 0;
constexpr uint32_t graphics_request_mode = 1;        // a mode number
constexpr uint32_t graphics_request_resolution = 2;  // width x height [-format|-depth]
constexpr uint32_t graphics_request_auto = 3;        // the largest, deepest mode
constexpr uint32_t graphics_request_list = 4;        // list the modes, wait for a key

constexpr int32_t graphics_any_format = -1;

extern "C" {

struct graphics_request {
  uint32_t kind;
  uint32_t mode_or_width;  // mode: the number; resolution: the width
  uint32_t height;
  int32_t pixel_format;    // -1 any, else the EFI pixel format (0 rgb, 1 bgr)
  uint8_t depth;           // bits per pixel, 0 any
};

// All zero (no request) until the options are read.
extern graphics_request framebuffer_request;

// Records the comma-separated items that follow "efifb:" in the graphics
// request; items is read, not written. Malformed items are skipped silently
// and a later item overrides an earlier one.
void parse_efifb_items(const char* items);

// True when text begins with every byte of prefix.
bool has_prefix(const char* text, const char* prefix);
}
