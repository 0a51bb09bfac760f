// The DOS program's printf subset against the host's printf: the same text
// for the tool's own formats, for flags, widths and precisions, and for %f
// over doubles of every kind (the digits of the exact value, halves to even).
#include "dos/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct StringSink : dos::FormatSink
{
  StringSink()
    : dos::FormatSink{ [](dos::FormatSink& self, char c) { static_cast<StringSink&>(self).text += c; } }
  {
  }
  std::string text;
};

std::string
ours(const char* format, ...)
{
  StringSink sink;
  va_list args;
  va_start(args, format);
  dos::vformat(sink, format, args);
  va_end(args);
  return sink.text;
}

std::string
theirs(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// Both printfs on the same format and arguments. Neither helper is marked
// as printf-like: some cases combine flags the compiler would warn about.
#define EXPECT_SAME(...) EXPECT_EQ(ours(__VA_ARGS__), theirs(__VA_ARGS__)) << #__VA_ARGS__

TEST(Format, TheToolsOwnFormats)
{
  EXPECT_SAME("\r%3.0f%%  (%2.2x%2.2x%2.2x) ", 0.0, 0u, 0x7Fu, 0xF0u);
  EXPECT_SAME("\r%3.0f%%  (%2.2x%2.2x%2.2x) ", 13.0, 1u, 0x12u, 0x30u);
  EXPECT_SAME("\r%3.0f%%  (%2.2x%2.2x%2.2x) ", 100.0, 1u, 0x7Fu, 0xF0u);
  EXPECT_SAME("\r%3.0f%%  (%2.2x%2.2x%2.2x) ", 102450.0, 1u, 0x1Au, 0xB0u);
  EXPECT_SAME("%c", '?');
  EXPECT_SAME("%c", static_cast<char>(0x81));
  EXPECT_SAME("File %s \x81"
              "ber COM%d senden\n",
              "kt9_2k.hex", -1);
  EXPECT_SAME("\nCOM%d not found!", 32767);
  EXPECT_SAME("\nVersuche Kommunikation mit %u Baud\n", 38400u);
  EXPECT_SAME("invalid Line %ld: invalid Type %2.2s'\n", 2147483647L, "Ab");
  EXPECT_SAME("invalid Line %ld: invalid Type %2.2s'\n", 1L, "0");
  EXPECT_SAME("invalid Line %ld: 64K-Limit exeeded'\n", -5L);
  EXPECT_SAME("len=%d, romadr=0x%x\n", 255, 0xFF02u);
  EXPECT_SAME("invalid Line %ld: cs_calc=%2.2x, cs_soll = %2.2x\n", 3L, 0xBEu, 0x0u);
  EXPECT_SAME("%s: %s\n", "nope.hex", "No such file or directory");
}

TEST(Format, IntegersWithFlagsWidthsAndPrecisions)
{
  const std::vector<int> values{ 0, 1, -1, 7, 42, -42, 255, 65535, -32768, 2147483647, -2147483647 - 1 };
  for (const int v : values) {
    const auto u = static_cast<unsigned>(v);
    EXPECT_SAME("[%d|%i|%5d|%-5d|%05d|%+d|% d|%.3d|%8.3d|%-8.3d|%08.3d|%.0d]", v, v, v, v, v, v, v, v, v, v, v, v);
    EXPECT_SAME("[%u|%x|%X|%o|%#x|%#X|%#o|%#.0o|%08x|%-8X|%.5x|%#10x|%#010x]", u, u, u, u, u, u, u, u, u, u, u, u, u);
    EXPECT_SAME("[%*d|%-*d|%.*d|%*.*x]", 6, v, 6, v, 4, v, 9, 3, u);
    EXPECT_SAME("[%hd|%hu|%hx|%hhd|%hhu|%hhx]", v, u, u, v, u, u);
  }
  EXPECT_SAME("[%ld|%lu|%lx|%lld|%llu|%llX]", -123456789L, 4000000000UL, 0xDEADBEEFUL, -1234567890123LL,
              18446744073709551615ULL, 0x0123456789ABCDEFULL);
  EXPECT_SAME("[%*d]", -6, 17);  // a negative width from * means -
  EXPECT_SAME("[%.*d]", -1, 17); // a negative precision from * means none
}

TEST(Format, CharactersStringsAndPercent)
{
  EXPECT_SAME("[%c|%3c|%-3c]", 'a', 'b', 'c');
  EXPECT_SAME("[%s|%8s|%-8s|%.2s|%8.3s|%-8.1s|%.0s]", "text", "text", "text", "text", "text", "text", "text");
  EXPECT_SAME("[%s|%s]", "", "\x81\xE1\xFE");
  EXPECT_SAME("100%% and %%d");
  EXPECT_SAME("no conversion at all");
}

TEST(Format, FixedPointForChosenValues)
{
  const std::vector<double> values{ 0.0,
                                    -0.0,
                                    0.5,
                                    1.5,
                                    2.5,
                                    -0.5,
                                    0.125,
                                    0.375,
                                    1e-7,
                                    0.1,
                                    0.2,
                                    0.3,
                                    1.005,
                                    2.675,
                                    99.5,
                                    100.0,
                                    102400,
                                    999.999,
                                    9.5,
                                    1e15,
                                    1e21,
                                    1e22,
                                    1.7976931348623157e308,
                                    4.9406564584124654e-324,
                                    2.2250738585072014e-308,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN() };
  for (const double v : values) {
    EXPECT_SAME("[%f|%.0f|%.1f|%.2f|%.3f|%.10f|%.20f]", v, v, v, v, v, v, v);
    EXPECT_SAME("[%3.0f|%10.2f|%-10.2f|%010.2f|%+.1f|% .1f|%#.0f|%F]", v, v, v, v, v, v, v, v);
  }
  EXPECT_SAME("%.60f", 1e-50);
  EXPECT_SAME("%.1100f", 4.9406564584124654e-324); // every digit of the smallest double
  EXPECT_SAME("%.0f", 1.7976931348623157e308);     // every digit of the largest
}

TEST(Format, FixedPointForManyDoubles)
{
  std::mt19937_64 random(18);
  std::uniform_int_distribution<int> precision(0, 17);
  int differences = 0;
  for (int i = 0; i < 20000 && differences < 5; ++i) {
    double v = 0.0;
    if (i % 2 == 0) {
      const std::uint64_t bits = random();
      std::memcpy(&v, &bits, sizeof v);
    } else {
      // Values near halves of small decimals, as percentages and prices are.
      v = static_cast<double>(random() % 2000000) / 1000.0 + (i % 4 == 1 ? 0.0005 : 0.0);
    }
    const int p = precision(random);
    const std::string a = ours("%.*f", p, v);
    const std::string b = theirs("%.*f", p, v);
    if (a != b) {
      ++differences;
      ADD_FAILURE() << "%." << p << "f of " << std::hexfloat << v << ": " << a << " instead of " << b;
    }
  }
}

TEST(Format, ProgressPercentagesAsTheToolPrintsThem)
{
  for (int total = 1; total <= 300; ++total) {
    for (int done = 0; done <= total; ++done) {
      const double percent = std::floor(static_cast<double>(done) / total * 100.0 + 0.5);
      ASSERT_EQ(ours("%3.0f%%", percent), theirs("%3.0f%%", percent)) << done << " of " << total;
    }
  }
}

TEST(Format, UnknownConversionsAreCopiedAsTheyStand)
{
  EXPECT_EQ(ours("a %e b %y %d", 5), "a %e b %y 5");
  EXPECT_EQ(ours("ends in %"), "ends in %");
}

} // namespace
