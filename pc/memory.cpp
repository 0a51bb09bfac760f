/*
 * Picks which text video window has no memory from the fitted adapter.
 */
#include "pc/memory.h"

namespace pc {

Memory::Memory(bool colour)
  : m_absent_start(colour ? k_mono_video_start : k_colour_video_start)
  , m_absent_end(colour ? k_colour_video_start : k_video_window_end)
{
}

} // namespace pc
