// The loader's side of the block protocol at 38400 baud: it picks `BlockFrame`s
// out of the byte stream, checks them, and spots the end-of-transfer marker.
// Pure logic, free of clocks, so it can be tested and fuzzed on its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kt9 {

inline constexpr std::uint8_t k_frame_start = '!';
inline constexpr std::size_t k_frame_size = 21;
inline constexpr std::size_t k_block_size = 16;
inline constexpr std::uint8_t k_end_mark = '.';
inline constexpr int k_end_mark_length = 3; // "..."

// Why a frame was refused; the first fault found, in the order listed.
enum class FrameVerdict
{
  accepted,
  bad_bank,         // bank above 1
  bad_address_high, // address high above 7Fh
  bad_address_low,  // address low not a multiple of 16
  bad_sum,
};

const char* verdict_name(FrameVerdict verdict);

struct BlockFrame
{
  std::uint8_t start = k_frame_start;
  std::uint8_t bank = 0;
  std::uint8_t address_high = 0;
  std::uint8_t address_low = 0;
  std::array<std::uint8_t, k_block_size> data{};
  std::uint8_t sum = 0;

  // The block's address in the 64 KB memory (meaningful for a sound frame).
  std::uint16_t address() const
  {
    return static_cast<std::uint16_t>(((bank & 1u) << 15) | ((address_high & 0x7Fu) << 8) | address_low);
  }
};
static_assert(sizeof(BlockFrame) == k_frame_size, "BlockFrame is the 21 bytes on the wire");

// Bytes 1 to 19 (bank, address and data) added modulo 256; the start byte is left out.
std::uint8_t frame_sum(const BlockFrame& frame);

FrameVerdict check_frame(const BlockFrame& frame);

// The bytes of `frame` as they go on the wire.
std::array<std::uint8_t, k_frame_size> frame_bytes(const BlockFrame& frame);

// Builds the sound frame for the block at `address` (a multiple of 16).
BlockFrame make_frame(std::uint16_t address, std::span<const std::uint8_t, k_block_size> data);

// Feeds the loader's received bytes one at a time. Between frames, bytes other
// than '!' and '.' are ignored; three '.' in a row end the transfer. Inside a
// frame every byte, '.' and '!' included, is frame content.
class FrameParser
{
public:
  enum class Event
  {
    none,
    frame,      // a whole frame has arrived: see frame() and verdict()
    end_marker, // "..." between frames
  };

  Event feed(std::uint8_t byte);
  // Forgets a half-received frame or marker.
  void reset();

  // The last whole frame; valid after feed() returned Event::frame.
  const BlockFrame& frame() const { return m_frame; }
  FrameVerdict verdict() const { return m_verdict; }
  // Bytes of the frame in progress heard so far; 0 between frames.
  std::size_t frame_bytes_heard() const { return m_filled; }

private:
  std::array<std::uint8_t, k_frame_size> m_bytes{};
  std::size_t m_filled = 0; // bytes of the frame in progress; 0 between frames
  int m_dots = 0;           // '.' in a row between frames
  BlockFrame m_frame{};
  FrameVerdict m_verdict = FrameVerdict::accepted;
};

} // namespace kt9
