#include "pc/line.h"

namespace pc {

ReceivedByte
receive_as(LineByte sent, LineFormat receiver)
{
  if (sent.format == receiver) {
    return { sent.data, false };
  }
  // A fixed scramble of the byte and both settings: deterministic, never the
  // byte itself, and different for different sent bytes at one setting.
  const std::uint32_t key = (std::uint32_t{ sent.format.divisor } * 131u) ^ (std::uint32_t{ receiver.divisor } * 37u) ^
                            (std::uint32_t{ sent.format.frame } << 3) ^ receiver.frame;
  std::uint8_t scrambled = static_cast<std::uint8_t>((sent.data * 167u + (key % 251u) + 1u) & 0xFFu);
  if (scrambled == sent.data) {
    scrambled = static_cast<std::uint8_t>(scrambled ^ 0x80u);
  }
  const std::uint8_t mask = static_cast<std::uint8_t>((1u << data_bits(receiver)) - 1u);
  return { static_cast<std::uint8_t>(scrambled & mask), true };
}

} // namespace pc
