#include "app/rom_image.h"

#include <cstring>

namespace app {

namespace {
RomImage g_rom_image;
std::uint8_t g_bytes[RomImage::k_size];
} // namespace

std::uint8_t
RomImage::operator[](std::uint16_t address) const
{
  return g_bytes[address];
}

void
RomImage::store(std::uint16_t address, std::uint8_t value)
{
  g_bytes[address] = value;
}

void
RomImage::fill(std::uint8_t value)
{
  std::memset(g_bytes, value, sizeof g_bytes);
}

RomImage&
rom_image()
{
  return g_rom_image;
}

} // namespace app
