// The PC's real-mode memory: 1 MiB, with the text video window decoded only
// where the fitted adapter has memory.
#pragma once

#include "platform/far_ptr.h"

#include <array>
#include <cstdint>
#include <memory>

namespace pc {

// Physical ranges of the two text adapters' memory.
inline constexpr std::uint32_t k_mono_video_start = 0xB'0000;
inline constexpr std::uint32_t k_colour_video_start = 0xB'8000;
inline constexpr std::uint32_t k_video_window_end = 0xC'0000;
// Everything from A000:0000 up to the ROMs counts as video memory.
inline constexpr std::uint32_t k_video_range_start = 0xA'0000;

class Memory
{
public:
  // `colour`: the adapter answers at B800h; otherwise at B000h. The other
  // adapter's window has no memory: writes are lost and reads give FFh.
  explicit Memory(bool colour);

  std::uint8_t read8(std::uint32_t linear_address) const
  {
    if (in_video_range(linear_address)) [[unlikely]] {
      return absent(linear_address) ? 0xFF : m_bytes[linear_address];
    }
    return m_bytes[linear_address];
  }

  void write8(std::uint32_t linear_address, std::uint8_t value)
  {
    if (in_video_range(linear_address)) [[unlikely]] {
      ++m_video_writes;
      if (absent(linear_address)) {
        return;
      }
    }
    m_bytes[linear_address] = value;
  }

  // Little endian; the offset wraps within the segment, as on an 8086.
  std::uint16_t read16(FarPtr at) const
  {
    return static_cast<std::uint16_t>(read8(linear(at)) | (read8(linear(at + 1)) << 8));
  }
  void write16(FarPtr at, std::uint16_t value)
  {
    write8(linear(at), static_cast<std::uint8_t>(value));
    write8(linear(at + 1), static_cast<std::uint8_t>(value >> 8));
  }

  // Writes into A0000h..BFFFFh so far (byte writes; a word counts twice).
  std::uint64_t video_write_count() const { return m_video_writes; }

  // The raw bytes, without the adapter's decoding (the PC's own BIOS, tests).
  std::uint8_t* data() { return m_bytes.data(); }

private:
  static bool in_video_range(std::uint32_t a)
  {
    return a - k_video_range_start < k_video_window_end - k_video_range_start;
  }
  bool absent(std::uint32_t a) const { return a >= m_absent_start && a < m_absent_end; }

  std::array<std::uint8_t, k_address_space> m_bytes{};
  std::uint32_t m_absent_start;
  std::uint32_t m_absent_end;
  std::uint64_t m_video_writes = 0;
};

} // namespace pc
