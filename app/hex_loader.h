// The HEX image loader: turns the opened Intel HEX file into RomImage.
#pragma once

#include "platform/runtime.h"

namespace app {

// Fills RomImage with FFh, then loads the data records of `input_file` (open
// in text mode, at its start) until the end-of-file record ":00000001FF".
// Returns only after that record, with the stream positioned behind it. At
// the first fault it prints one message naming the line and ends the process
// with status 3; it never returns an error.
void hex_load(pc::DosFile* input_file);

} // namespace app
