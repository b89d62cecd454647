// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/format.h"

namespace {

constexpr uint8_t flag_zero_pad = 0x01;
constexpr uint8_t flag_signed = 0x02;
constexpr uint8_t flag_plus = 0x04;
constexpr uint8_t flag_space = 0x08;
constexpr uint8_t flag_left = 0x10;
constexpr uint8_t flag_lower_case = 0x20;  // the ASCII case bit, OR-ed into letters
constexpr uint8_t flag_alternate = 0x40;
constexpr uint8_t flag_utf16 = 0x80;

constexpr int32_t no_precision = -1;
constexpr uint32_t unbounded_length = 0x7fffffff;
constexpr uint32_t max_octal_digits = 22;  // 2^64 - 1; decimal needs 20
constexpr uint32_t decimal_digits = 20;
constexpr int32_t default_pointer_digits = 8;

enum class qualifier : uint8_t { none, h, hh, l, ll };

struct conversion_spec {
  uint8_t flags = 0;
  // Widths and precisions are kept wider than their 32-bit source so that
  // the adjustments below cannot overflow.
  int64_t width = 0;
  int64_t precision = no_precision;
  qualifier size = qualifier::none;
};

// Every produced byte goes through put(): stored only below the size, counted
// always.
struct output {
  char* buf;
  uint32_t size;
  uint32_t pos;

  void put(char c) {
    if (pos < size) buf[pos] = c;
    ++pos;
  }

  // Bytes past the size are only counted, so long padding costs nothing.
  void put_repeated(char c, int64_t count) {
    for (; count > 0 && pos < size; --count) put(c);
    if (count > 0) pos += static_cast<uint32_t>(count);
  }

  // A multi-byte UTF-8 character is stored whole or not at all, and only
  // when a byte remains after it for the terminating NUL.
  void put_sequence(const uint8_t* bytes, uint32_t len) {
    if (pos < size) buf[pos] = 0;
    if (static_cast<uint64_t>(pos) + len < size) {
      for (uint32_t i = 0; i < len; ++i) buf[pos + i] = static_cast<char>(bytes[i]);
    }
    pos += len;
  }
};

bool is_high_surrogate(uint32_t u) { return (u & 0xfc00) == 0xd800; }
bool is_low_surrogate(uint32_t u) { return (u & 0xfc00) == 0xdc00; }
bool is_surrogate(uint32_t u) { return (u & 0xf800) == 0xd800; }

constexpr uint32_t replacement_character = 0xfffd;

// UTF-8 bytes of the leading whole characters of s that fit in limit bytes.
// A high surrogate is taken only when 4 bytes remain, so the unit after it is
// never read unless it lies within what the limit allows.
uint32_t measure_utf16(const char16_t* s, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && *s != 0) {
    uint32_t u = *s;
    uint32_t need = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    if (n + need > limit) break;
    if (is_high_surrogate(u)) {
      if (n + 3 == limit) break;
      if (is_low_surrogate(s[1])) {
        need = 4;
        ++s;
      }
    }
    ++s;
    n += need;
  }
  return n;
}

// Writes the characters that measure_utf16() counted in n bytes.
void write_utf16(output& out, const char16_t* s, uint32_t n) {
  uint32_t written = 0;
  while (written < n) {
    uint32_t code = *s++;
    if (is_surrogate(code)) {
      if (is_high_surrogate(code) && is_low_surrogate(*s)) {
        code = 0x10000 + ((code - 0xd800) << 10) + (*s++ - 0xdc00);
      } else {
        code = replacement_character;
      }
    }
    if (code < 0x80) {
      out.put(static_cast<char>(code));
      ++written;
      continue;
    }
    uint8_t bytes[4];
    uint32_t len;
    if (code < 0x800) {
      len = 2;
      bytes[0] = static_cast<uint8_t>(0xc0 | code >> 6);
    } else if (code < 0x10000) {
      len = 3;
      bytes[0] = static_cast<uint8_t>(0xe0 | code >> 12);
    } else {
      len = 4;
      bytes[0] = static_cast<uint8_t>(0xf0 | code >> 18);
    }
    for (uint32_t i = 1; i < len; ++i)
      bytes[i] = static_cast<uint8_t>(0x80 | ((code >> (6 * (len - 1 - i))) & 0x3f));
    out.put_sequence(bytes, len);
    written += len;
  }
}

// Fills the 20 bytes before end with the decimal digits of v and returns the
// first significant one. The 16-bit parts of v are weighted by 2^16, 2^32 and
// 2^48 written in base 10000, so every group sum fits in 32 bits and needs
// only a multiply-and-shift quotient.
char* write_decimal(char* end, uint64_t v) {
  uint32_t d0 = static_cast<uint32_t>(v & 0xffff);
  uint32_t d1 = static_cast<uint32_t>(v >> 16 & 0xffff);
  uint32_t d2 = static_cast<uint32_t>(v >> 32 & 0xffff);
  uint32_t d3 = static_cast<uint32_t>(v >> 48);
  uint32_t q = split_four_digits(end, d0 + 5536 * d1 + 7296 * d2 + 656 * d3);
  q = split_four_digits(end - 4, q + 6 * d1 + 9496 * d2 + 7671 * d3);
  q = split_four_digits(end - 8, q + 42 * d2 + 4749 * d3);
  q = split_four_digits(end - 12, q + 281 * d3);
  write_four_digits(end - 16, q);
  char* first = end - decimal_digits;
  while (*first == '0') ++first;
  return first;
}

uint64_t read_integer(conversion_spec& spec, char conversion, va_list* args) {
  if (conversion == 'p') return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(*args, void*)));
  bool is_signed = spec.flags & flag_signed;
  if (spec.size == qualifier::ll) {
    if (is_signed) return static_cast<uint64_t>(va_arg(*args, long long));
    return va_arg(*args, unsigned long long);
  }
  if (is_signed) {
    int32_t raw = va_arg(*args, int);
    if (spec.size == qualifier::h) raw = static_cast<int16_t>(raw);
    if (spec.size == qualifier::hh) raw = static_cast<int8_t>(raw);
    return static_cast<uint64_t>(static_cast<int64_t>(raw));
  }
  uint32_t raw = va_arg(*args, unsigned int);
  if (spec.size == qualifier::h) raw &= 0xffff;
  if (spec.size == qualifier::hh) raw &= 0xff;
  return raw;
}

void format_integer(output& out, conversion_spec& spec, char conversion, uint32_t base,
                    va_list* args) {
  uint64_t value = read_integer(spec, conversion, args);

  char sign = 0;
  if (spec.flags & flag_signed) {
    if (static_cast<int64_t>(value) < 0) {
      value = 0 - value;
      sign = '-';
    } else if (spec.flags & flag_plus) {
      sign = '+';
    } else if (spec.flags & flag_space) {
      sign = ' ';
    }
    if (sign) --spec.width;
  }

  char scratch[max_octal_digits];
  char* end = scratch + max_octal_digits;
  char* first = end;
  if (base == 8) {
    for (; value != 0; value >>= 3) *--first = static_cast<char>('0' + (value & 7));
  } else if (base == 16) {
    static const char hex_digits[] = "0123456789ABCDEF";
    for (; value != 0; value >>= 4)
      *--first = static_cast<char>(hex_digits[value & 15] | (spec.flags & flag_lower_case));
  } else if (value != 0) {
    first = write_decimal(end, value);
  }
  int64_t digit_count = end - first;

  int64_t precision = spec.precision;
  if (precision < 0) precision = conversion == 'p' ? default_pointer_digits : 1;
  if (precision < digit_count) precision = digit_count;

  if (spec.flags & flag_alternate) {
    if (base == 8) {
      if (precision == digit_count) ++precision;
      spec.flags &= static_cast<uint8_t>(~flag_alternate);
    } else if (precision > 0) {
      spec.width -= 2;
    } else {
      spec.flags &= static_cast<uint8_t>(~flag_alternate);
    }
  }
  if ((spec.flags & flag_zero_pad) && precision < spec.width) precision = spec.width;

  int64_t pad = spec.width - precision;
  if (!(spec.flags & flag_left)) out.put_repeated(' ', pad);
  if (sign) out.put(sign);
  if (spec.flags & flag_alternate) {
    out.put('0');
    out.put(static_cast<char>('X' | (spec.flags & flag_lower_case)));
  }
  out.put_repeated('0', precision - digit_count);
  for (char* p = first; p < end; ++p) out.put(*p);
  if (spec.flags & flag_left) out.put_repeated(' ', pad);
}

// Shared tail of the character and string conversions: padding around a
// body of known length.
struct body {
  const char* bytes = nullptr;      // 8-bit text, or
  const char16_t* units = nullptr;  // UTF-16 text written as UTF-8
  uint32_t length = 0;
};

void put_padded(output& out, const conversion_spec& spec, const body& b) {
  int64_t pad = spec.width - b.length;
  if (!(spec.flags & flag_left)) out.put_repeated(' ', pad);
  if (b.units) {
    write_utf16(out, b.units, b.length);
  } else {
    for (uint32_t i = 0; i < b.length; ++i) out.put(b.bytes[i]);
  }
  if (spec.flags & flag_left) out.put_repeated(' ', pad);
}

void format_character(output& out, conversion_spec& spec, va_list* args) {
  int value = va_arg(*args, int);
  body b;
  if (spec.flags & flag_utf16) {
    const char16_t unit[2] = {static_cast<char16_t>(value), 0};
    b.units = unit;
    b.length = measure_utf16(unit, unbounded_length);
    put_padded(out, spec, b);
    return;
  }
  const char byte = static_cast<char>(value);
  b.bytes = &byte;
  b.length = 1;
  put_padded(out, spec, b);
}

void format_string(output& out, conversion_spec& spec, va_list* args) {
  uint32_t limit = spec.precision < 0 ? unbounded_length : static_cast<uint32_t>(spec.precision);
  body b;
  const void* pointer;
  if (spec.flags & flag_utf16)
    pointer = va_arg(*args, const char16_t*);
  else
    pointer = va_arg(*args, const char*);

  if (!pointer) {
    static const char null_text[] = "(null)";
    constexpr uint32_t null_length = sizeof null_text - 1;
    b.bytes = null_text;
    b.length = limit < null_length ? 0 : null_length;
  } else if (spec.flags & flag_utf16) {
    b.units = static_cast<const char16_t*>(pointer);
    b.length = measure_utf16(b.units, limit);
  } else {
    b.bytes = static_cast<const char*>(pointer);
    while (b.length < limit && b.bytes[b.length] != 0) ++b.length;
  }
  put_padded(out, spec, b);
}

void read_flags(const char*& p, conversion_spec& spec) {
  for (;; ++p) {
    switch (*p) {
    case '-': spec.flags |= flag_left; break;
    case '0': spec.flags |= flag_zero_pad; break;
    case '+': spec.flags |= flag_plus; break;
    case ' ': spec.flags |= flag_space; break;
    case '#': spec.flags |= flag_alternate; break;
    default: return;
    }
  }
}

void read_spec(const char*& p, conversion_spec& spec, va_list* args) {
  read_flags(p, spec);

  int32_t width = read_format_number(&p, args);
  spec.width = width;
  if (width < 0) {
    spec.flags |= flag_left;
    spec.width = -spec.width;
  }
  if (spec.flags & flag_left) spec.flags &= static_cast<uint8_t>(~flag_zero_pad);

  if (*p == '.') {
    ++p;
    int32_t precision = read_format_number(&p, args);
    if (precision >= 0) {
      spec.precision = precision;
      spec.flags &= static_cast<uint8_t>(~flag_zero_pad);
    }
  }

  if (*p == 'h' || *p == 'l') {
    bool doubled = p[1] == p[0];
    if (*p == 'h')
      spec.size = doubled ? qualifier::hh : qualifier::h;
    else
      spec.size = doubled ? qualifier::ll : qualifier::l;
    p += doubled ? 2 : 1;
  }
}

// Produces one conversion; false for an unsupported conversion character,
// which ends the whole output.
bool format_conversion(output& out, conversion_spec& spec, char conversion, va_list* args) {
  constexpr uint8_t keep_for_text = flag_left;
  switch (conversion) {
  case 'c':
  case 's':
    spec.flags &= keep_for_text;
    if (spec.size == qualifier::l) spec.flags |= flag_utf16;
    if (conversion == 'c')
      format_character(out, spec, args);
    else
      format_string(out, spec, args);
    return true;
  case 'd':
  case 'i':
    spec.flags = static_cast<uint8_t>((spec.flags & ~flag_alternate) | flag_signed);
    format_integer(out, spec, conversion, 10, args);
    return true;
  case 'u':
    spec.flags &= static_cast<uint8_t>(~flag_alternate);
    format_integer(out, spec, conversion, 10, args);
    return true;
  case 'o':
    format_integer(out, spec, conversion, 8, args);
    return true;
  case 'x':
  case 'p':
    spec.flags |= flag_lower_case;
    format_integer(out, spec, conversion, 16, args);
    return true;
  case 'X':
    format_integer(out, spec, conversion, 16, args);
    return true;
  default:
    return false;
  }
}

} // namespace

uint32_t split_four_digits(char* end, uint32_t x) {
  // 0x346dc5d7 / 2^43 approximates 1/10000 closely enough for every x below
  // 1128869999, which bounds every group sum of write_decimal().
  uint32_t q = static_cast<uint32_t>((static_cast<uint64_t>(x) * 0x346dc5d7) >> 43);
  write_four_digits(end, x - 10000 * q);
  return q;
}

void write_four_digits(char* end, uint32_t r) {
  // (r * 0xccd) >> 15 is r / 10 for every r below 16389.
  for (int i = 1; i <= 3; ++i) {
    uint32_t t = (r * 0xccd) >> 15;
    end[-i] = static_cast<char>('0' + (r - 10 * t));
    r = t;
  }
  end[-4] = static_cast<char>('0' + r);
}

int32_t read_format_number(const char** cursor, va_list* args) {
  const char* p = *cursor;
  if (*p == '*') {
    *cursor = p + 1;
    return va_arg(*args, int);
  }
  // Accumulated in 32 bits without an overflow check: no format of the stub
  // comes near, and the store rule bounds what a larger one can do.
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  *cursor = p;
  return static_cast<int32_t>(value);
}

int32_t format_va(char* buf, uint32_t size, const char* fmt, va_list args) {
  // A copy, so that helpers can take arguments through a pointer to it.
  va_list list;
  va_copy(list, args);
  output out{buf, size, 0};
  const char* p = fmt;
  while (*p != 0) {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.put('%');
      ++p;
      continue;
    }
    conversion_spec spec;
    read_spec(p, spec, &list);
    if (!format_conversion(out, spec, *p, &list)) break;
    ++p;
  }
  va_end(list);
  if (size > 0) buf[out.pos < size ? out.pos : size - 1] = 0;
  return static_cast<int32_t>(out.pos);
}

int32_t format_buffer(char* buf, uint32_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int32_t n = format_va(buf, size, fmt, args);
  va_end(args);
  return n;
}
