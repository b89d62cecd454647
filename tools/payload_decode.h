// SPDX-License-Identifier: BSD-2-Clause
// Decoding a boot image's payload on the host as the start-up path decodes
// it, to tell whether the image would reach its kernel. Host tools only.
#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "tools/image_layout.h"

namespace boot_tools {

struct payload_decode {
  std::optional<layout_failure> failure;  // named "decode.stream", "decode.check" or "decode.size"
  uint32_t decoded_size = 0;              // bytes written, when the decoder accepted the stream
};

// Decodes the stream at place with the image's own XZ decoder in single-call
// mode, its state in a heap of the image's size, into a buffer of the size
// word's length (which is also the decoder's dictionary), and checks that it
// decodes whole to exactly that many bytes. A rejected stream is told apart
// as a failed integrity check or as corrupt data.
payload_decode decode_payload(std::span<const uint8_t> image, const payload_place& place);

} // namespace boot_tools
