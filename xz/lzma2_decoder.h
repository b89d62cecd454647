// SPDX-License-Identifier: BSD-2-Clause
// LZMA2 decoding into a flat output buffer that is also the dictionary.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "xz/xz.h"

namespace xz {

// Probability counts: everything but the literal coders, then up to 16
// literal coders (lc + lp is at most 4 in LZMA2).
constexpr uint32_t lzma_base_probs = 1846;
constexpr uint32_t lzma_literal_coder_size = 0x300;
constexpr uint32_t lzma_max_literal_probs = lzma_literal_coder_size << 4;

// Coder state carried from one LZMA2 chunk to the next.
struct lzma2_state {
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;
  uint32_t lc, lp_mask, pb_mask;
  uint32_t literal_probs;  // literal coder probabilities in use
  uint16_t probs[lzma_base_probs + lzma_max_literal_probs];
};

// Largest dictionary property accepted: 39 (3 GiB).
constexpr uint8_t lzma2_max_dict_prop = 39;

// Dictionary size named by a property byte the caller has checked.
inline uint32_t lzma2_dict_size(uint8_t prop) {
  return (2u | (prop & 1u)) << ((prop >> 1) + 11);
}

// Decodes LZMA2 chunks from in[in_pos, in_size) up to and including the end
// marker, appending to out[out_pos, out_size); out[out_pos] starts the
// dictionary. On XZ_STREAM_END in_pos and out_pos are advanced past what was
// used; on an error they are left unspecified.
xz_ret lzma2_decode(lzma2_state& s, uint32_t dict_size, const uint8_t* in, size_t& in_pos,
                    size_t in_size, uint8_t* out, size_t& out_pos, size_t out_size);

}  // namespace xz
