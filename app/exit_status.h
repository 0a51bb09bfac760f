// The tool's exit statuses. A failure never ends with 0.
#pragma once

namespace app {

inline constexpr int k_status_success = 0;
inline constexpr int k_status_aborted = 1;     // Escape while waiting for a block reply
inline constexpr int k_status_no_device = 2;   // the device answered at no rate
inline constexpr int k_status_file = 3;        // the HEX file: not opened, no EOF record, a bad record
inline constexpr int k_status_usage_port = 99; // argument count, or no receive channel on the port

} // namespace app
