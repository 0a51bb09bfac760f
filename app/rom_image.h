// RomImage: the 64 KB picture of the KT9's program memory that the loader
// builds and the block transfer sends. On a real PC it fills a segment of its
// own, so the tool reaches it through this small type (address in, byte out)
// instead of assuming a bare array fits beside everything else.
#pragma once

#include <cstdint>

namespace app {

class RomImage
{
public:
  static constexpr std::uint32_t k_size = 0x1'0000;

  // The byte at `address`; every address 0000h..FFFFh is valid.
  std::uint8_t operator[](std::uint16_t address) const { return m_bytes[address]; }
  // Stores `value` at `address`. Only the HEX loader writes the image.
  void store(std::uint16_t address, std::uint8_t value) { m_bytes[address] = value; }
  // Sets all 65,536 bytes to `value`, in ascending address order.
  void fill(std::uint8_t value);

private:
  std::uint8_t m_bytes[k_size];
};

// The tool's one image, in static storage for the whole run.
RomImage& rom_image();

} // namespace app
