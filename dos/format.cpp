#include "dos/format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dos {

namespace {

// One conversion of a format string: its flags, width, precision and length.
struct Directive
{
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = 0;
  int precision = -1; // none given
  int length = 0;     // -2 hh, -1 h, 0 none, 1 l, 2 ll
};

void
put(FormatSink& sink, char c)
{
  sink.put(sink, c);
}

void
put_text(FormatSink& sink, const char* text, int length)
{
  for (int i = 0; i < length; ++i) {
    put(sink, text[i]);
  }
}

void
repeat(FormatSink& sink, char c, int count)
{
  for (; count > 0; --count) {
    put(sink, c);
  }
}

// The parts of a converted field in the order they are written; `body` may
// be left empty and written by the caller instead (see emit_with).
struct Field
{
  const char* prefix = ""; // sign, 0x
  int zeros = 0;           // between prefix and body
  int body_length = 0;
  bool zero_pad = false; // the 0 flag may fill the width
};

int
text_length(const char* text)
{
  return static_cast<int>(std::strlen(text));
}

// Writes prefix, zeros, the body (through `body`) and the padding that the
// width and the flags call for.
template <typename Body>
void
emit_with(FormatSink& sink, const Directive& directive, const Field& field, Body body)
{
  const int length = text_length(field.prefix) + field.zeros + field.body_length;
  const int pad = directive.width > length ? directive.width - length : 0;
  if (!directive.left && !(directive.zero && field.zero_pad)) {
    repeat(sink, ' ', pad);
  }
  put_text(sink, field.prefix, text_length(field.prefix));
  repeat(sink, '0', field.zeros + (!directive.left && directive.zero && field.zero_pad ? pad : 0));
  body();
  if (directive.left) {
    repeat(sink, ' ', pad);
  }
}

const char*
sign_prefix(const Directive& directive, bool negative)
{
  if (negative) {
    return "-";
  }
  if (directive.plus) {
    return "+";
  }
  return directive.space ? " " : "";
}

// value / divisor, the remainder returned, in 16-bit steps: 32-bit arithmetic
// is all a real-mode program has without a helper library.
std::uint32_t
divide_small(std::uint64_t& value, std::uint32_t divisor)
{
  std::uint64_t quotient = 0;
  std::uint32_t remainder = 0;
  for (int shift = 48; shift >= 0; shift -= 16) {
    const std::uint32_t part = (remainder << 16) | static_cast<std::uint32_t>((value >> shift) & 0xFFFFu);
    quotient |= std::uint64_t{ part / divisor } << shift;
    remainder = part % divisor;
  }
  value = quotient;
  return remainder;
}

void
format_integer(FormatSink& sink, const Directive& directive, std::uint64_t magnitude, bool negative, std::uint32_t base,
               bool upper, bool is_signed)
{
  const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[24];
  int count = 0;
  const bool nonzero = magnitude != 0;
  while (magnitude != 0) {
    digits[count++] = digit_set[divide_small(magnitude, base)];
  }
  if (count == 0 && directive.precision != 0) {
    digits[count++] = '0';
  }

  Field field;
  field.prefix = is_signed ? sign_prefix(directive, negative) : "";
  if (directive.alternate && base == 16 && nonzero) {
    field.prefix = upper ? "0X" : "0x";
  }
  int precision = directive.precision;
  if (directive.alternate && base == 8 && (count == 0 || digits[count - 1] != '0')) {
    precision = precision > count + 1 ? precision : count + 1;
  }
  field.zeros = precision > count ? precision - count : 0;
  field.body_length = count;
  field.zero_pad = directive.precision < 0;
  emit_with(sink, directive, field, [&] {
    for (int i = count - 1; i >= 0; --i) {
      put(sink, digits[i]);
    }
  });
}

// ---- %f ---------------------------------------------------------------------

// A non-negative integer of up to 1,120 bits in 16-bit limbs, least
// significant first: enough for a double's integer part (below 2^1024) and
// for its fraction's numerator (below 2^1074) with four bits to spare.
struct BigNumber
{
  static constexpr int k_limbs = 70;
  std::uint16_t limb[k_limbs] = {};

  bool is_zero() const
  {
    for (const std::uint16_t l : limb) {
      if (l != 0) {
        return false;
      }
    }
    return true;
  }

  static unsigned mask(int n) { return 1u << static_cast<unsigned>(n % 16); }
  bool bit(int n) const { return (static_cast<unsigned>(limb[n / 16]) & mask(n)) != 0; }
  void set_bit(int n) { limb[n / 16] = static_cast<std::uint16_t>(limb[n / 16] | mask(n)); }
  void clear_bit(int n) { limb[n / 16] = static_cast<std::uint16_t>(limb[n / 16] & ~mask(n)); }

  // `value` shifted left by `shift` bits.
  static BigNumber shifted(std::uint64_t value, int shift)
  {
    BigNumber n;
    for (int i = 0; i < 64; ++i) {
      if (((value >> i) & 1u) != 0) {
        n.set_bit(i + shift);
      }
    }
    return n;
  }

  // Divides by `divisor` (at most 65,536) and returns the remainder.
  std::uint32_t divide(std::uint32_t divisor)
  {
    std::uint32_t remainder = 0;
    for (int i = k_limbs - 1; i >= 0; --i) {
      const std::uint32_t part = (remainder << 16) | limb[i];
      limb[i] = static_cast<std::uint16_t>(part / divisor);
      remainder = part % divisor;
    }
    return remainder;
  }

  void multiply(std::uint32_t factor)
  {
    std::uint32_t carry = 0;
    for (std::uint16_t& l : limb) {
      const std::uint32_t product = std::uint32_t{ l } * factor + carry;
      l = static_cast<std::uint16_t>(product & 0xFFFFu);
      carry = product >> 16;
    }
  }

  // Takes the value of bits `from` and up (at most four of them) out of the number.
  std::uint32_t take_bits_from(int from)
  {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (bit(from + i)) {
        value |= 1u << i;
        clear_bit(from + i);
      }
    }
    return value;
  }

  // -1, 0 or 1 as this number is below, equal to or above 2^n.
  int compare_with_power(int n) const
  {
    for (int i = k_limbs * 16 - 1; i > n; --i) {
      if (bit(i)) {
        return 1;
      }
    }
    if (!bit(n)) {
      return -1;
    }
    for (int i = n - 1; i >= 0; --i) {
      if (bit(i)) {
        return 1;
      }
    }
    return 0;
  }
};

// The fraction F / 2^k (0 <= F < 2^k), one decimal digit at a time.
struct Fraction
{
  BigNumber numerator;
  int bits = 0; // k

  std::uint32_t next_digit()
  {
    if (bits == 0) {
      return 0;
    }
    numerator.multiply(10);
    return numerator.take_bits_from(bits);
  }
};

void
format_special(FormatSink& sink, const Directive& directive, bool negative, bool nan, bool upper)
{
  const char* text = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
  Field field;
  field.prefix = sign_prefix(directive, negative);
  field.body_length = 3;
  emit_with(sink, directive, field, [&] { put_text(sink, text, 3); });
}

void
format_fixed(FormatSink& sink, const Directive& directive, double value, bool upper)
{
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent_field = static_cast<int>((bits >> 52) & 0x7FFu);
  const std::uint64_t mantissa_field = bits & ((std::uint64_t{ 1 } << 52) - 1);
  if (exponent_field == 0x7FF) {
    format_special(sink, directive, negative, mantissa_field != 0, upper);
    return;
  }
  // value = m * 2^e
  const std::uint64_t m = exponent_field == 0 ? mantissa_field : mantissa_field | (std::uint64_t{ 1 } << 52);
  const int e = exponent_field == 0 ? -1074 : exponent_field - 1075;

  BigNumber integer_part;
  Fraction fraction;
  if (e >= 0) {
    integer_part = BigNumber::shifted(m, e);
  } else {
    fraction.bits = -e;
    integer_part = BigNumber::shifted(fraction.bits >= 64 ? 0 : m >> fraction.bits, 0);
    fraction.numerator =
      BigNumber::shifted(fraction.bits >= 64 ? m : m & ((std::uint64_t{ 1 } << fraction.bits) - 1), 0);
  }

  // The integer part's digits, most significant first, with room for a carry.
  char integer_digits[312];
  int integer_count = 0;
  {
    char reversed[310];
    int n = 0;
    do {
      reversed[n++] = static_cast<char>('0' + integer_part.divide(10));
    } while (!integer_part.is_zero());
    integer_digits[0] = '0';
    for (int i = 0; i < n; ++i) {
      integer_digits[1 + i] = reversed[n - 1 - i];
    }
    integer_count = n;
  }

  // First pass: the fraction's digits only to learn how the last one rounds.
  const int precision = directive.precision < 0 ? 6 : directive.precision;
  Fraction first = fraction;
  std::uint32_t last_digit = static_cast<std::uint32_t>(integer_digits[integer_count] - '0');
  int last_below_nine = -1; // the last fraction digit that a carry stops at
  for (int i = 0; i < precision; ++i) {
    last_digit = first.next_digit();
    if (last_digit != 9) {
      last_below_nine = i;
    }
  }
  bool round_up = false;
  if (first.bits != 0) {
    const int against_half = first.numerator.compare_with_power(first.bits - 1);
    round_up = against_half > 0 || (against_half == 0 && (last_digit & 1u) != 0);
  }

  // A carry that runs through every fraction digit reaches the integer part.
  bool carry_out = false;
  if (round_up && last_below_nine < 0) {
    int i = integer_count;
    while (i >= 1 && integer_digits[i] == '9') {
      integer_digits[i--] = '0';
    }
    integer_digits[i] = static_cast<char>(integer_digits[i] + 1);
    carry_out = i == 0;
  }
  const char* integer_text = carry_out ? integer_digits : integer_digits + 1;
  const int integer_length = carry_out ? integer_count + 1 : integer_count;
  const bool point = precision > 0 || directive.alternate;

  Field field;
  field.prefix = sign_prefix(directive, negative);
  field.body_length = integer_length + (point ? 1 : 0) + precision;
  field.zero_pad = true;
  emit_with(sink, directive, field, [&] {
    put_text(sink, integer_text, integer_length);
    if (point) {
      put(sink, '.');
    }
    Fraction second = fraction;
    for (int i = 0; i < precision; ++i) {
      std::uint32_t digit = second.next_digit();
      if (round_up && i == last_below_nine) {
        ++digit;
      } else if (round_up && i > last_below_nine) {
        digit = 0;
      }
      put(sink, static_cast<char>('0' + digit));
    }
  });
}

// ---- the format string ------------------------------------------------------

int
read_number(const char*& p)
{
  int value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 100000) {
      value = value * 10 + (*p - '0');
    }
    ++p;
  }
  return value;
}

std::uint64_t
unsigned_argument(const Directive& directive, std::va_list& args)
{
  switch (directive.length) {
    case -2:
      return static_cast<unsigned char>(va_arg(args, unsigned));
    case -1:
      return static_cast<unsigned short>(va_arg(args, unsigned));
    case 1:
      return va_arg(args, unsigned long);
    case 2:
      return va_arg(args, unsigned long long);
    default:
      return va_arg(args, unsigned);
  }
}

long long
signed_argument(const Directive& directive, std::va_list& args)
{
  switch (directive.length) {
    case -2:
      return static_cast<signed char>(va_arg(args, int));
    case -1:
      return static_cast<short>(va_arg(args, int));
    case 1:
      return va_arg(args, long);
    case 2:
      return va_arg(args, long long);
    default:
      return va_arg(args, int);
  }
}

void
format_string(FormatSink& sink, const Directive& directive, const char* text)
{
  if (text == nullptr) {
    text = directive.precision < 0 || directive.precision >= 6 ? "(null)" : "";
  }
  int length = 0;
  while (text[length] != '\0' && (directive.precision < 0 || length < directive.precision)) {
    ++length;
  }
  Field field;
  field.body_length = length;
  emit_with(sink, directive, field, [&] { put_text(sink, text, length); });
}

// Reads one conversion after its '%'; returns false (consuming nothing) for
// one that is not in the subset.
bool
convert(FormatSink& sink, const char*& p, std::va_list& args)
{
  Directive directive;
  for (;; ++p) {
    if (*p == '-') {
      directive.left = true;
    } else if (*p == '+') {
      directive.plus = true;
    } else if (*p == ' ') {
      directive.space = true;
    } else if (*p == '#') {
      directive.alternate = true;
    } else if (*p == '0') {
      directive.zero = true;
    } else {
      break;
    }
  }
  if (*p == '*') {
    ++p;
    directive.width = va_arg(args, int);
    if (directive.width < 0) {
      directive.left = true;
      directive.width = -directive.width;
    }
  } else {
    directive.width = read_number(p);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      directive.precision = va_arg(args, int);
      if (directive.precision < 0) {
        directive.precision = -1;
      }
    } else {
      directive.precision = read_number(p);
    }
  }
  if (*p == 'h') {
    ++p;
    directive.length = -1;
    if (*p == 'h') {
      ++p;
      directive.length = -2;
    }
  } else if (*p == 'l') {
    ++p;
    directive.length = 1;
    if (*p == 'l') {
      ++p;
      directive.length = 2;
    }
  }

  switch (*p) {
    case 'd':
    case 'i': {
      const long long value = signed_argument(directive, args);
      const bool negative = value < 0;
      const std::uint64_t magnitude =
        negative ? std::uint64_t{ 0 } - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
      format_integer(sink, directive, magnitude, negative, 10, false, true);
      break;
    }
    case 'u':
      format_integer(sink, directive, unsigned_argument(directive, args), false, 10, false, false);
      break;
    case 'o':
      format_integer(sink, directive, unsigned_argument(directive, args), false, 8, false, false);
      break;
    case 'x':
    case 'X':
      format_integer(sink, directive, unsigned_argument(directive, args), false, 16, *p == 'X', false);
      break;
    case 'c': {
      const char c = static_cast<char>(va_arg(args, int));
      Field field;
      field.body_length = 1;
      emit_with(sink, directive, field, [&] { put(sink, c); });
      break;
    }
    case 's':
      format_string(sink, directive, va_arg(args, const char*));
      break;
    case 'f':
    case 'F':
      format_fixed(sink, directive, va_arg(args, double), *p == 'F');
      break;
    case '%':
      put(sink, '%');
      break;
    default:
      return false;
  }
  ++p;
  return true;
}

} // namespace

void
vformat(FormatSink& sink, const char* format, std::va_list args)
{
  std::va_list list;
  va_copy(list, args);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      put(sink, *p++);
      continue;
    }
    const char* conversion = p++;
    if (!convert(sink, p, list)) {
      // Not ours: written as it stands, from the '%' to the character that ended it.
      const char* end = *p != '\0' ? p + 1 : p;
      put_text(sink, conversion, static_cast<int>(end - conversion));
      p = end;
    }
  }
  va_end(list);
}

} // namespace dos
