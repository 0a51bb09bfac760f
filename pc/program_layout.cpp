#include "platform/program_layout.h"

namespace pc::layout {

// Our PC loads the tool at the same place every time.

std::uint16_t
serial_segment()
{
  return k_serial_segment;
}

std::uint16_t
app_data_segment()
{
  return k_app_data_segment;
}

std::uint16_t
console_data_segment()
{
  return k_console_data_segment;
}

} // namespace pc::layout
