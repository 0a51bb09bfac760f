// A host port's character format as the links speak of it, and how a UART's
// divisor and line control become one.
#pragma once

#include "host/port_format.h"
#include "pc/line.h"

namespace links {

using host::Parity;
using host::PortFormat;

// The host port's format that carries what the UART set to `format` sends.
// The rate is 115200 / divisor to the nearest whole bit/s: exact for every
// divisor that divides 115200 (all the standard rates), otherwise within
// half a bit per second, far inside any receiver's tolerance.
PortFormat port_format_of(pc::LineFormat format);

} // namespace links
