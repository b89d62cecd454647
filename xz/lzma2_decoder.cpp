// SPDX-License-Identifier: BSD-2-Clause
#include "xz/lzma2_decoder.h"

#include <string.h>

namespace xz {
namespace {

#define XZ_HOT [[gnu::always_inline]] inline

// Range coder.
constexpr uint32_t range_top = 1u << 24;
constexpr uint32_t prob_bits = 11;
constexpr uint16_t prob_init = 1u << (prob_bits - 1);
constexpr uint32_t prob_move_bits = 5;

// LZMA model.
constexpr uint32_t num_states = 12;
constexpr uint32_t literal_states = 7;  // states below this follow a literal
constexpr uint32_t pos_states_max = 16;
constexpr uint32_t match_len_min = 2;
constexpr uint32_t len_low_bits = 3;
constexpr uint32_t len_mid_bits = 3;
constexpr uint32_t len_high_bits = 8;
constexpr uint32_t len_low_symbols = 1u << len_low_bits;
constexpr uint32_t len_mid_symbols = 1u << len_mid_bits;
constexpr uint32_t dist_states = 4;
constexpr uint32_t dist_slot_bits = 6;
constexpr uint32_t dist_model_start = 4;
constexpr uint32_t dist_model_end = 14;
constexpr uint32_t full_distances = 128;
constexpr uint32_t align_bits = 4;

// A length coder's probabilities, relative to its start.
constexpr uint32_t len_choice = 0;
constexpr uint32_t len_choice2 = 1;
constexpr uint32_t len_low = 2;
constexpr uint32_t len_mid = len_low + pos_states_max * len_low_symbols;
constexpr uint32_t len_high = len_mid + pos_states_max * len_mid_symbols;
constexpr uint32_t len_coder_size = len_high + (1u << len_high_bits);

// Offsets of the model's probabilities in lzma2_state::probs.
constexpr uint32_t is_match = 0;
constexpr uint32_t is_rep = is_match + num_states * pos_states_max;
constexpr uint32_t is_rep0 = is_rep + num_states;
constexpr uint32_t is_rep1 = is_rep0 + num_states;
constexpr uint32_t is_rep2 = is_rep1 + num_states;
constexpr uint32_t is_rep0_long = is_rep2 + num_states;
constexpr uint32_t dist_slot = is_rep0_long + num_states * pos_states_max;
constexpr uint32_t dist_special = dist_slot + (dist_states << dist_slot_bits);
constexpr uint32_t dist_align = dist_special + full_distances - dist_model_end;
constexpr uint32_t match_len = dist_align + (1u << align_bits);
constexpr uint32_t rep_len = match_len + len_coder_size;
constexpr uint32_t literal = rep_len + len_coder_size;
static_assert(literal == lzma_base_probs);

// LZMA2 chunk headers.
constexpr uint8_t control_end = 0x00;
constexpr uint8_t control_copy_reset = 0x01;
constexpr uint8_t control_copy = 0x02;
constexpr uint8_t control_lzma = 0x80;
constexpr uint8_t control_dict_reset = 0xE0;  // LZMA chunk resetting everything
constexpr uint32_t reset_state = 1;
constexpr uint32_t reset_props = 2;
constexpr uint32_t max_lc_plus_lp = 4;
constexpr size_t range_init_bytes = 5;

// Most compressed bytes one symbol can take: one per decoded bit, and a match
// with the longest length and a distance from the last slot has 48 bits.
constexpr size_t max_symbol_input = 48;

// Range decoder over one chunk's compressed bytes. Reads are not checked one
// by one: the symbol loop makes sure at least max_symbol_input readable bytes
// are left before each symbol.
//
// Two forms of the same arithmetic. On A32 the bit decoding is written out
// in instructions: a branch around the rarely needed refill, the decision
// and both register updates as predicated instructions, and the probability
// update as one subtraction after a 1 or two instructions after a 0 (GCC
// runs the refill and both updates on every bit, 25 instructions a literal
// bit against 15). Elsewhere the C++ below is the form, tuned for the host.
#if defined(__arm__) && !defined(__thumb__)
#define XZ_A32_BITS 1
#endif

struct range_decoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* next;

  XZ_HOT uint32_t next_byte() { return *next++; }

  XZ_HOT void normalize() {
    if (range < range_top) {
      range <<= 8;
      code = (code << 8) | next_byte();
    }
  }

#ifdef XZ_A32_BITS
  // The instructions of one bit with the probability at [addr]. After them
  // the carry flag is the bit. The constants are range_top, 1 << prob_bits
  // and prob_move_bits.
#define XZ_A32_BIT                             \
  "cmp %[range], #0x1000000\n\t"               \
  "bhs 1f\n\t"                                 \
  "ldrb %[t], [%[next]], #1\n\t"               \
  "lsl %[range], %[range], #8\n\t"             \
  "orr %[code], %[t], %[code], lsl #8\n"       \
  "1:\n\t"                                     \
  "ldrh %[p], [%[addr]]\n\t"                   \
  "lsr %[t], %[range], #11\n\t"                \
  "mul %[bound], %[t], %[p]\n\t"               \
  "cmp %[code], %[bound]\n\t"                  \
  "subhs %[code], %[code], %[bound]\n\t"       \
  "subhs %[range], %[range], %[bound]\n\t"     \
  "movlo %[range], %[bound]\n\t"               \
  "subhs %[p], %[p], %[p], lsr #5\n\t"         \
  "rsblo %[t], %[p], #2048\n\t"                \
  "addlo %[p], %[p], %[t], lsr #5\n\t"         \
  "strh %[p], [%[addr]]\n\t"
  static_assert(prob_bits == 11 && prob_move_bits == 5 && range_top == 0x1000000);
#define XZ_A32_STATE [range] "+r"(range), [code] "+r"(code), [next] "+r"(next)
  // The refill reads the byte at next, which the operands do not show: each
  // statement clobbers "memory", so that stores to the input (the tail copy)
  // stay before it. An operand "m"(*next) would declare just that byte, but
  // with next in two operands GCC spills more in the symbol loop (1 to 2%
  // more instructions a byte); the clobber leaves the code as it was.
#define XZ_A32_TEMPS [p] "=&r"(p), [t] "=&r"(t), [bound] "=&r"(bound)

  // A bit that steers the decoding.
  XZ_HOT bool bit(uint16_t& prob) {
    uint32_t p, t, bound;
    bool one;
    asm(XZ_A32_BIT
        : XZ_A32_STATE, XZ_A32_TEMPS, "+m"(prob), "=@cchs"(one)
        : [addr] "r"(&prob)
        : "memory");
    return one;
  }

  // node = node * 2 + the bit decoded with probs[node]: one step down a tree.
  XZ_HOT void tree_step(uint16_t* probs, uint32_t& node) {
    uint32_t p, t, bound, addr;
    asm("add %[addr], %[probs], %[node], lsl #1\n\t"
        XZ_A32_BIT
        "adc %[node], %[node], %[node]"
        : XZ_A32_STATE, XZ_A32_TEMPS, [addr] "=&r"(addr), [node] "+r"(node),
          "+m"(*reinterpret_cast<uint16_t(*)[]>(probs))
        : [probs] "r"(probs)
        : "cc", "memory");
  }
#else
  XZ_HOT bool bit(uint16_t& prob) {
    normalize();
    const uint32_t p = prob;
    const uint32_t bound = (range >> prob_bits) * p;
    if (code < bound) {
      range = bound;
      prob = static_cast<uint16_t>(p + (((1u << prob_bits) - p) >> prob_move_bits));
      return false;
    }
    range -= bound;
    code -= bound;
    prob = static_cast<uint16_t>(p - (p >> prob_move_bits));
    return true;
  }

  // The same decision computed with selects instead of a branch: for the
  // bits inside trees, which steer nothing but the next probability. GCC
  // would turn the selects back into branches; masks keep them branch-free.
  XZ_HOT uint32_t bit_select(uint16_t& prob) {
    normalize();
    const uint32_t p = prob;
    const uint32_t bound = (range >> prob_bits) * p;
    const uint32_t b = code >= bound ? 1u : 0u;
    const uint32_t if0 = p + (((1u << prob_bits) - p) >> prob_move_bits);
    const uint32_t if1 = p - (p >> prob_move_bits);
    const uint32_t mask = 0u - b;
    range = bound ^ ((bound ^ (range - bound)) & mask);
    code -= bound & mask;
    prob = static_cast<uint16_t>(if0 ^ ((if0 ^ if1) & mask));
    return b;
  }

  XZ_HOT void tree_step(uint16_t* probs, uint32_t& node) {
    node = (node << 1) | bit_select(probs[node]);
  }
#endif

  // Bits of probability one half.
  XZ_HOT uint32_t direct(uint32_t value, uint32_t bits) {
    do {
#ifdef XZ_A32_BITS
      uint32_t t;
      asm("cmp %[range], #0x1000000\n\t"
          "bhs 1f\n\t"
          "ldrb %[t], [%[next]], #1\n\t"
          "lsl %[range], %[range], #8\n\t"
          "orr %[code], %[t], %[code], lsl #8\n"
          "1:\n\t"
          "lsr %[range], %[range], #1\n\t"
          "cmp %[code], %[range]\n\t"
          "subhs %[code], %[code], %[range]\n\t"
          "adc %[value], %[value], %[value]"
          : XZ_A32_STATE, [t] "=&r"(t), [value] "+r"(value)
          :
          : "cc", "memory");
#else
      normalize();
      range >>= 1;
      const uint32_t mask = 0u - (code >= range ? 1u : 0u);
      code -= range & mask;
      value = (value << 1) | (mask & 1);
#endif
    } while (--bits != 0);
    return value;
  }

  // Bit tree of `bits` levels, most significant bit first; node n is probs[n].
  template <uint32_t bits>
  XZ_HOT uint32_t tree(uint16_t* probs) {
    uint32_t node = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < bits; ++i) tree_step(probs, node);
    return node - (1u << bits);
  }

  // Bit tree read least significant bit first; node n is probs[n - 1].
  XZ_HOT uint32_t reverse_tree(uint16_t* probs, uint32_t bits) {
    uint32_t node = 1;
    for (uint32_t i = 0; i < bits; ++i) tree_step(probs - 1, node);
    return reversed(node, bits);
  }

  template <uint32_t bits>
  XZ_HOT uint32_t reverse_tree(uint16_t* probs) {
    uint32_t node = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < bits; ++i) tree_step(probs - 1, node);
    return reversed(node, bits);
  }

  // node is 1 and the bits below it, the first decoded highest: reversed,
  // those bits are the value.
  XZ_HOT static uint32_t reversed(uint32_t node, uint32_t bits) {
#ifdef XZ_A32_BITS
    uint32_t r;
    asm("rbit %0, %1" : "=r"(r) : "r"(node));
    return r >> (32 - bits);
#else
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i, node >>= 1) value = (value << 1) | (node & 1);
    return value;
#endif
  }

  XZ_HOT uint32_t length(uint16_t* coder, uint32_t pos_state) {
    if (!bit(coder[len_choice]))
      return match_len_min + tree<len_low_bits>(coder + len_low + pos_state * len_low_symbols);
    if (!bit(coder[len_choice2]))
      return match_len_min + len_low_symbols +
             tree<len_mid_bits>(coder + len_mid + pos_state * len_mid_symbols);
    return match_len_min + len_low_symbols + len_mid_symbols +
           tree<len_high_bits>(coder + len_high);
  }

  XZ_HOT uint32_t distance(uint16_t* probs, uint32_t len) {
    const uint32_t len_state = len - match_len_min < dist_states - 1 ? len - match_len_min
                                                                      : dist_states - 1;
    const uint32_t slot = tree<dist_slot_bits>(probs + dist_slot + (len_state << dist_slot_bits));
    if (slot < dist_model_start) return slot;
    const uint32_t direct_bits = (slot >> 1) - 1;
    const uint32_t base = 2u | (slot & 1);
    if (slot < dist_model_end) {
      const uint32_t dist = base << direct_bits;
      return dist + reverse_tree(probs + dist_special + dist - slot, direct_bits);
    }
    const uint32_t high = direct(base, direct_bits - align_bits);
    return (high << align_bits) + reverse_tree<align_bits>(probs + dist_align);
  }

  XZ_HOT uint32_t literal_byte(uint16_t* probs) {
    uint32_t symbol = 1;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) tree_step(probs, symbol);
    return symbol & 0xFF;
  }

  // Literal after a match: the byte at rep0 steers the tree until they differ.
  XZ_HOT uint32_t matched_literal_byte(uint16_t* probs, uint32_t match_byte) {
    uint32_t symbol = 1;
    uint32_t offset = 0x100;
    do {
      match_byte <<= 1;
      const uint32_t match_bit = match_byte & offset;
      const bool b = bit(probs[offset + match_bit + symbol]);
      symbol = (symbol << 1) | b;
      offset = b ? match_bit : offset ^ match_bit;
    } while (symbol < offset);
    // After the first difference the byte at rep0 steers nothing.
    while (symbol < 0x100) tree_step(probs, symbol);
    return symbol & 0xFF;
  }
};

void reset_coder(lzma2_state& s) {
  s.state = 0;
  s.rep0 = s.rep1 = s.rep2 = s.rep3 = 0;
  const uint32_t count = literal + s.literal_probs;
  for (uint32_t i = 0; i < count; ++i) s.probs[i] = prob_init;
}

// Splits the lc/lp/pb byte; false when it is out of range for LZMA2.
bool set_properties(lzma2_state& s, uint32_t props) {
  uint32_t pb = 0;
  while (props >= 45) {
    props -= 45;
    ++pb;
  }
  uint32_t lp = 0;
  while (props >= 9) {
    props -= 9;
    ++lp;
  }
  const uint32_t lc = props;
  if (pb > 4 || lc + lp > max_lc_plus_lp) return false;
  s.lc = lc;
  s.lp_mask = (1u << lp) - 1;
  s.pb_mask = (1u << pb) - 1;
  s.literal_probs = lzma_literal_coder_size << (lc + lp);
  return true;
}

XZ_HOT uint32_t next_state_literal(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

// Copies len >= 1 bytes from rep0 + 1 bytes back; the areas overlap when
// len > rep0 + 1, and then each byte must be read after it is written.
XZ_HOT void copy_match(uint8_t* to, const uint8_t* from, uint32_t len, uint32_t rep0) {
  constexpr uint32_t group = 4;
  if (rep0 >= group - 1 && len >= group) {
    // Four bytes read before four are written: fewer loop steps a byte.
#ifdef XZ_A32_BITS
    // GCC would address each byte from a base, with extra additions.
    uint32_t a, b, c, d;
    asm("sub %[len], %[len], #4\n"
        "1:\n\t"
        "ldrb %[a], [%[from]], #1\n\t"
        "ldrb %[b], [%[from]], #1\n\t"
        "ldrb %[c], [%[from]], #1\n\t"
        "ldrb %[d], [%[from]], #1\n\t"
        "subs %[len], %[len], #4\n\t"
        "strb %[a], [%[to]], #1\n\t"
        "strb %[b], [%[to]], #1\n\t"
        "strb %[c], [%[to]], #1\n\t"
        "strb %[d], [%[to]], #1\n\t"
        "bhs 1b\n\t"
        "add %[len], %[len], #4"
        : [to] "+r"(to), [from] "+r"(from), [len] "+r"(len), [a] "=&r"(a), [b] "=&r"(b),
          [c] "=&r"(c), [d] "=&r"(d)
        :
        : "cc", "memory");
#else
    for (; len >= group; len -= group, to += group, from += group) {
      const uint8_t a = from[0], b = from[1], c = from[2], d = from[3];
      to[0] = a;
      to[1] = b;
      to[2] = c;
      to[3] = d;
    }
#endif
    if (len == 0) return;
  }
  do *to++ = *from++; while (--len != 0);
}

// Decodes one LZMA chunk: dict[pos, limit) from in[in_pos, in_end). Matches
// reach back at most to dict[0] and never beyond dict_size.
xz_ret decode_lzma_chunk(lzma2_state& s, uint32_t dict_size, uint8_t* dict, size_t pos,
                         size_t limit, const uint8_t* in, size_t in_pos, size_t in_end) {
  range_decoder rc{0xFFFFFFFFu, 0, in + in_pos};
  const uint8_t* end = in + in_end;
  // The chunk's last bytes are decoded from a zero-padded copy, so that the
  // symbol loop needs one test per symbol and none per byte.
  uint8_t tail[2 * max_symbol_input + range_init_bytes + 1];
  bool in_tail = false;
  const uint8_t* switch_at = end;  // when rc.next passes this, the tail copy takes over
  auto use_tail = [&]() __attribute__((always_inline)) {
    const size_t n = static_cast<size_t>(end - rc.next);
    memcpy(tail, rc.next, n);
    memset(tail + n, 0, sizeof tail - n);
    rc.next = tail;
    end = tail + n;
    switch_at = end;  // from now on passing the end is an error
    in_tail = true;
  };
  if (static_cast<size_t>(end - rc.next) < max_symbol_input + range_init_bytes) use_tail();
  else switch_at = end - max_symbol_input;
  if (rc.next_byte() != 0) return XZ_DATA_ERROR;
  for (size_t i = 1; i < range_init_bytes; ++i) rc.code = (rc.code << 8) | rc.next_byte();

  uint16_t* const probs = s.probs;
  const uint32_t lc = s.lc;
  const uint32_t lp_mask = s.lp_mask;
  const uint32_t pb_mask = s.pb_mask;
  uint32_t state = s.state;
  uint32_t rep0 = s.rep0, rep1 = s.rep1, rep2 = s.rep2, rep3 = s.rep3;
  // The literal coder for the byte at pos, chosen by the byte before it.
  auto literal_coder = [&](size_t at) __attribute__((always_inline)) {
    const uint32_t prev = at != 0 ? dict[at - 1] : 0;
    return probs + literal +
           lzma_literal_coder_size * (((static_cast<uint32_t>(at) & lp_mask) << lc) + (prev >> (8 - lc)));
  };

  while (pos < limit) {
    if (rc.next > switch_at) {
      if (in_tail) return XZ_DATA_ERROR;  // ran past the chunk's end
      use_tail();
    }
    uint32_t pos_state = static_cast<uint32_t>(pos) & pb_mask;

    if (!rc.bit(probs[is_match + state * pos_states_max + pos_state])) {
      uint32_t byte = 0;
      if (state < literal_states) goto plain_literal;
      if (rep0 >= pos) return XZ_DATA_ERROR;
      byte = rc.matched_literal_byte(literal_coder(pos), dict[pos - rep0 - 1]);
      // Literals tend to come in runs: this loop is the decoder's hottest
      // path, and its own loop lets GCC keep its values in registers.
      for (;;) {
        dict[pos++] = static_cast<uint8_t>(byte);
        state = next_state_literal(state);
        if (pos >= limit || rc.next > switch_at) break;
        pos_state = static_cast<uint32_t>(pos) & pb_mask;
        if (rc.bit(probs[is_match + state * pos_states_max + pos_state])) goto match;
      plain_literal:
        byte = rc.literal_byte(literal_coder(pos));
      }
      continue;
    }

  match:
    // Every kind of match but the one-byte repeat reads its length with the
    // same code: one copy of the length trees in the loop.
    uint32_t len = 1;
    const bool new_match = !rc.bit(probs[is_rep + state]);
    uint16_t* len_coder = probs + rep_len;
    if (new_match) {
      len_coder = probs + match_len;
      state = state < literal_states ? 7 : 10;
    } else if (!rc.bit(probs[is_rep0 + state])) {
      if (!rc.bit(probs[is_rep0_long + state * pos_states_max + pos_state])) {
        state = state < literal_states ? 9 : 11;
        len_coder = nullptr;
      } else {
        state = state < literal_states ? 8 : 11;
      }
    } else {
      uint32_t dist;
      if (!rc.bit(probs[is_rep1 + state])) {
        dist = rep1;
      } else {
        if (!rc.bit(probs[is_rep2 + state])) {
          dist = rep2;
        } else {
          dist = rep3;
          rep3 = rep2;
        }
        rep2 = rep1;
      }
      rep1 = rep0;
      rep0 = dist;
      state = state < literal_states ? 8 : 11;
    }
    if (len_coder != nullptr) len = rc.length(len_coder, pos_state);
    if (new_match) {
      const uint32_t dist = rc.distance(probs, len);
      // Also rejects the end-of-payload marker, which LZMA2 does not use.
      if (dist >= dict_size) return XZ_DATA_ERROR;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
    }

    if (rep0 >= pos || len > limit - pos) return XZ_DATA_ERROR;
    uint8_t* to = dict + pos;
    const uint8_t* from = to - rep0 - 1;
    pos += len;
    copy_match(to, from, len, rep0);
  }

  if (rc.next > switch_at && !in_tail) use_tail();  // the last byte may be read
  rc.normalize();
  if (rc.next != end || rc.code != 0) return XZ_DATA_ERROR;
  s.state = state;
  s.rep0 = rep0;
  s.rep1 = rep1;
  s.rep2 = rep2;
  s.rep3 = rep3;
  return XZ_OK;
}

inline uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

}  // namespace

xz_ret lzma2_decode(lzma2_state& s, uint32_t dict_size, const uint8_t* in, size_t& in_pos,
                    size_t in_size, uint8_t* out, size_t& out_pos, size_t out_size) {
  size_t ip = in_pos;
  size_t op = out_pos;
  size_t dict_start = op;
  bool need_dict_reset = true;
  bool need_props = true;

  for (;;) {
    if (ip >= in_size) return XZ_BUF_ERROR;
    const uint8_t control = in[ip++];
    if (control == control_end) break;

    if (control >= control_dict_reset || control == control_copy_reset) {
      // A new dictionary also needs new properties before the next LZMA chunk.
      need_dict_reset = false;
      need_props = true;
      dict_start = op;
    } else if (need_dict_reset) {
      return XZ_DATA_ERROR;
    }

    if (control >= control_lzma) {
      const uint32_t reset = (control >> 5) & 3;
      const size_t header = reset >= reset_props ? 5 : 4;
      if (in_size - ip < header) return XZ_BUF_ERROR;
      const size_t unpacked = ((size_t{control} & 0x1F) << 16) + be16(in + ip) + 1;
      const size_t packed = be16(in + ip + 2) + 1;
      if (reset >= reset_props) {
        if (!set_properties(s, in[ip + 4])) return XZ_DATA_ERROR;
        need_props = false;
      } else if (need_props) {
        return XZ_DATA_ERROR;
      }
      ip += header;
      if (reset >= reset_state) reset_coder(s);
      if (in_size - ip < packed) return XZ_BUF_ERROR;
      if (out_size - op < unpacked) return XZ_BUF_ERROR;
      const xz_ret ret = decode_lzma_chunk(s, dict_size, out + dict_start, op - dict_start,
                                           op - dict_start + unpacked, in, ip, ip + packed);
      if (ret != XZ_OK) return ret;
      ip += packed;
      op += unpacked;
    } else {
      if (control > control_copy) return XZ_DATA_ERROR;
      if (in_size - ip < 2) return XZ_BUF_ERROR;
      const size_t size = be16(in + ip) + 1;
      ip += 2;
      if (in_size - ip < size) return XZ_BUF_ERROR;
      if (out_size - op < size) return XZ_BUF_ERROR;
      memcpy(out + op, in + ip, size);
      ip += size;
      op += size;
    }
  }

  in_pos = ip;
  out_pos = op;
  return XZ_STREAM_END;
}

}  // namespace xz
