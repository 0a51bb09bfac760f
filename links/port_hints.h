// What usually lies behind a host port's failure, and its usual cure, in one
// line each: the port's error says what the system said, a hint what to do.
#pragma once

#include <string>
#include <string_view>

namespace links {

// The first line of an open failure: "<path>: <the system's text>"; for
// EBUSY (a port another program holds: busy, exclusive or locked, however
// it was found out) " (in use by another program)" follows.
std::string open_failure_text(std::string_view path, int error);

// One line starting "hint: " for the usual causes of an open failure on
// `path` (no permission, in use, missing, no UART behind it); empty for
// others.
std::string open_failure_hint(std::string_view path, int error);

// One line starting "hint: " for a port that failed during a run with
// `error` (hung up: unplugged or reset); empty for others.
std::string device_failure_hint(std::string_view path, int error);

} // namespace links
