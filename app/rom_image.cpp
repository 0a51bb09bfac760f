#include "app/rom_image.h"

#include <cstring>

namespace app {

namespace {
RomImage g_rom_image;
}

void
RomImage::fill(std::uint8_t value)
{
  std::memset(m_bytes, value, sizeof m_bytes);
}

RomImage&
rom_image()
{
  return g_rom_image;
}

} // namespace app
