/*
 * Converts between 8250 frame bits and a host port's word length, parity and stop bits, and works
 * out what a receiver hears from a byte sent in some format. Matching formats pass the byte
 * unchanged; mismatched ones give a fixed corrupted value masked to the receiver's word length and
 * flagged as a framing error.
 */
#include "pc/line.h"

namespace pc {

host::Parity
parity_of(LineFormat f)
{
  if (!has_parity(f)) {
    return host::Parity::none;
  }
  const bool even = (f.frame & k_lcr_even_parity) != 0;
  // Stick parity with the even bit set fixes the parity bit at 0 (space); with it clear, at 1
  // (mark).
  if ((f.frame & k_lcr_stick_parity) != 0) {
    return even ? host::Parity::space : host::Parity::mark;
  }
  return even ? host::Parity::even : host::Parity::odd;
}

std::uint8_t
frame_of(const host::PortFormat& format)
{
  // Eight data bits give 3 and five give 0; any stop_bits other than 2 leaves the one-stop-bit
  // setting.
  std::uint8_t frame = static_cast<std::uint8_t>((format.data_bits - 5u) & k_lcr_word_length);
  if (format.stop_bits == 2) {
    frame |= k_lcr_two_stop_bits;
  }
  switch (format.parity) {
    case host::Parity::none:
      break;
    case host::Parity::odd:
      frame |= k_lcr_parity_enable;
      break;
    case host::Parity::even:
      frame |= k_lcr_parity_enable | k_lcr_even_parity;
      break;
    case host::Parity::mark:
      frame |= k_lcr_parity_enable | k_lcr_stick_parity;
      break;
    case host::Parity::space:
      frame |= k_lcr_parity_enable | k_lcr_stick_parity | k_lcr_even_parity;
      break;
  }
  return frame;
}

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
  // Should the scramble land on the sent value, flipping bit 7 moves it off before masking.
  if (scrambled == sent.data) {
    scrambled = static_cast<std::uint8_t>(scrambled ^ 0x80u);
  }
  // A 7-bit receiver keeps the low seven bits, mask 7Fh.
  const std::uint8_t mask = static_cast<std::uint8_t>((1u << data_bits(receiver)) - 1u);
  return { static_cast<std::uint8_t>(scrambled & mask), true };
}

} // namespace pc
