// RomImage in far memory: the segment the platform set aside for it.
#include "app/rom_image.h"

#include "platform/program_layout.h"
#include "platform/runtime.h"

namespace app {

namespace {
RomImage g_rom_image;

pc::FarPtr
at(std::uint16_t address)
{
  return pc::far(pc::layout::image_segment(), address);
}
} // namespace

std::uint8_t
RomImage::operator[](std::uint16_t address) const
{
  return pc::peekb(at(address));
}

void
RomImage::store(std::uint16_t address, std::uint8_t value)
{
  pc::pokeb(at(address), value);
}

void
RomImage::fill(std::uint8_t value)
{
  std::uint16_t address = 0;
  do {
    pc::pokeb(at(address), value);
    ++address;
  } while (address != 0);
}

RomImage&
rom_image()
{
  return g_rom_image;
}

} // namespace app
