// The echo of bytes received from the device on the console transcript.
#pragma once

#include <cstdint>

namespace console {

// Writes `b` to standard output: 20h to FFh, CR and LF as they are (LF goes
// out as CR LF, like every line end); any other control byte as a caret and
// the character b + 41h, so 00h shows as ^A and 1Bh (Escape) as ^\.
void show_rx_byte(std::uint8_t b);

} // namespace console
