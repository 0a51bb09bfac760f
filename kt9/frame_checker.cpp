/*
 * Builds, serializes and checks the 21-byte block frames, and picks them out of the loader's byte
 * stream. make_frame fills in the sum that check_frame later verifies with the same frame_sum.
 * FrameParser collects bytes into its buffer, copies each whole frame into a BlockFrame and keeps
 * the check_frame verdict beside it for the caller.
 */
#include "kt9/frame_checker.h"

#include <cstring>

namespace kt9 {

const char*
verdict_name(FrameVerdict verdict)
{
  switch (verdict) {
    case FrameVerdict::accepted:
      return "accepted";
    case FrameVerdict::bad_bank:
      return "bad-bank";
    case FrameVerdict::bad_address_high:
      return "bad-address-high";
    case FrameVerdict::bad_address_low:
      return "bad-address-low";
    case FrameVerdict::bad_sum:
      return "bad-sum";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

std::uint8_t
frame_sum(const BlockFrame& frame)
{
  // Summed in unsigned, so 19 bytes of at most 255 cannot wrap before the final mask to 8 bits.
  unsigned sum = 0u + frame.bank + frame.address_high + frame.address_low;
  for (const std::uint8_t byte : frame.data) {
    sum += byte;
  }
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

FrameVerdict
check_frame(const BlockFrame& frame)
{
  if (frame.bank > 1) {
    return FrameVerdict::bad_bank;
  }
  if (frame.address_high > 0x7F) {
    return FrameVerdict::bad_address_high;
  }
  if (frame.address_low % k_block_size != 0) {
    return FrameVerdict::bad_address_low;
  }
  if (frame.sum != frame_sum(frame)) {
    return FrameVerdict::bad_sum;
  }
  return FrameVerdict::accepted;
}

std::array<std::uint8_t, k_frame_size>
frame_bytes(const BlockFrame& frame)
{
  std::array<std::uint8_t, k_frame_size> bytes{};
  // The byte copy relies on the static_assert that BlockFrame is exactly the 21 wire bytes, with
  // no padding.
  std::memcpy(bytes.data(), &frame, k_frame_size);
  return bytes;
}

BlockFrame
make_frame(std::uint16_t address, std::span<const std::uint8_t, k_block_size> data)
{
  BlockFrame frame;
  // Example: address 9230h gives bank 1, address high 12h and address low 30h.
  frame.bank = static_cast<std::uint8_t>(address >> 15);
  frame.address_high = static_cast<std::uint8_t>((address >> 8) & 0x7Fu);
  frame.address_low = static_cast<std::uint8_t>(address & 0xFFu);
  std::memcpy(frame.data.data(), data.data(), k_block_size);
  frame.sum = frame_sum(frame);
  return frame;
}

FrameParser::Event
FrameParser::feed(std::uint8_t byte)
{
  if (m_filled == 0) {
    if (byte == k_end_mark) {
      if (++m_dots == k_end_mark_length) {
        m_dots = 0;
        return Event::end_marker;
      }
      return Event::none;
    }
    // Any other byte between frames breaks a run of dots, so "..!" starts a frame with no dots
    // counted.
    m_dots = 0;
    if (byte != k_frame_start) {
      return Event::none;
    }
  }
  m_bytes[m_filled++] = byte;
  if (m_filled < k_frame_size) {
    return Event::none;
  }
  m_filled = 0;
  std::memcpy(&m_frame, m_bytes.data(), k_frame_size);
  m_verdict = check_frame(m_frame);
  return Event::frame;
}

void
FrameParser::reset()
{
  m_filled = 0;
  m_dots = 0;
}

} // namespace kt9
