// RomImage: the 64 KB picture of the KT9's program memory that the loader
// builds and the block transfer sends. On a real PC it fills a segment of its
// own, so the tool reaches it through this small type (address in, byte out)
// instead of assuming a bare array fits beside everything else.
//
// Two stores stand behind it, and a build links one: rom_image.cpp keeps the
// bytes in the program's own static storage (our PC, whose far memory costs
// machine time), rom_image_segment.cpp keeps them in far memory, in the
// segment the platform gives the image (a genuine DOS program).
#pragma once

#include <cstdint>

namespace app {

class RomImage
{
public:
  static constexpr std::uint32_t k_size = 0x1'0000;

  // The byte at `address`; every address 0000h..FFFFh is valid.
  std::uint8_t operator[](std::uint16_t address) const;
  // Stores `value` at `address`. Only the HEX loader writes the image.
  void store(std::uint16_t address, std::uint8_t value);
  // Sets all 65,536 bytes to `value`, in ascending address order.
  void fill(std::uint8_t value);
};

// The tool's one image, for the whole run.
RomImage& rom_image();

} // namespace app
