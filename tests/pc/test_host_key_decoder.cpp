// What a host terminal sends, as PC keystrokes.
#include "pc/host_key_decoder.h"

#include <gtest/gtest.h>

namespace {

TEST(HostKeyDecoder, SequencesBecomeExtendedKeys)
{
  struct Case
  {
    const char* bytes;
    std::vector<std::uint16_t> keys;
  };
  const Case cases[] = {
    { "\x1b", { 27 } },
    { "a\x1b", { 'a', 27 } },
    { "\x1bOP", { 0x13B } },
    { "\x1b[11~", { 0x13B } },
    { "\x1b[21~", { 0x144 } },
    { "\x1b[[A", { 0x13B } },
    { "\x1b[A\x1b[B\x1b[D\x1b[C", { 0x148, 0x150, 0x14B, 0x14D } },
    { "\x1bOA", { 0x148 } },
    { "\x1b[3~", { 0x153 } },
    { "\x1bx", { 27, 'x' } },
    { "\x1b[99~q", { 'q' } }, // unknown sequence dropped
    { "\r\n\x7f", { 13, 13, 8 } },
    { "\x82", { 0x82 } },
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> keys;
    pc::decode_host_keys(c.bytes, keys);
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(std::string(c.bytes));
  }
}

// A NUL is Ctrl-@: an extended key (scan code 03h), which DOS's raw input
// hands out as 0 and then 03h, never a lone 0 that promises a second byte.
TEST(HostKeyDecoder, NulIsCtrlAt)
{
  std::vector<std::uint16_t> keys;
  pc::decode_host_keys(std::string_view("a\0b", 3), keys);
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{ 'a', 0x103, 'b' }));
}

} // namespace
