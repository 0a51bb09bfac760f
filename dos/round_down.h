// floor() for the genuine DOS program's C library, from the double's bits:
// no rounding-mode change on the coprocessor, the same result as the host's.
#pragma once

namespace dos {

double round_down(double value);

} // namespace dos
