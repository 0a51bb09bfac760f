// Where the driver's static state lies in its own segment of the PC's memory:
// zero at power-on, like a DOS program's static data.
#pragma once

#include "platform/far_ptr.h"
#include "platform/program_layout.h"
#include "serial/serial_channel.h"

#include <cstdint>

namespace serial {

inline constexpr std::uint16_t k_channel_a_offset = 0x0000;
inline constexpr std::uint16_t k_channel_b_offset = k_channel_a_offset + sizeof(SerialChannel);
inline constexpr std::uint16_t k_channel_c_offset = k_channel_b_offset + sizeof(SerialChannel);
inline constexpr std::uint16_t k_com_base_table_offset = 0x0060;     // ComBaseTable: 4 words
inline constexpr std::uint16_t k_line_status_ports_offset = 0x0068;  // LineStatusPorts: 4 words
inline constexpr std::uint16_t k_flow_control_flags_offset = 0x0070; // FlowControlFlags: 4 bytes
inline constexpr std::uint16_t k_driver_data_end = 0x0074;

static_assert(k_channel_c_offset + sizeof(SerialChannel) <= k_com_base_table_offset);
static_assert(k_driver_data_end <= pc::layout::k_serial_data_size);

// Fixed for the run, but only known once the program is loaded: a genuine
// DOS program learns its segment at start-up.
inline const pc::FarPtr k_channel_a = pc::far(pc::layout::serial_segment(), k_channel_a_offset);
inline const pc::FarPtr k_channel_b = pc::far(pc::layout::serial_segment(), k_channel_b_offset);
inline const pc::FarPtr k_channel_c = pc::far(pc::layout::serial_segment(), k_channel_c_offset);
inline const pc::FarPtr k_com_base_table = pc::far(pc::layout::serial_segment(), k_com_base_table_offset);
inline const pc::FarPtr k_line_status_ports = pc::far(pc::layout::serial_segment(), k_line_status_ports_offset);
inline const pc::FarPtr k_flow_control_flags = pc::far(pc::layout::serial_segment(), k_flow_control_flags_offset);

inline constexpr std::uint16_t k_port_count = 4;

// BIOS data area: the COM base address words, COM1 first.
inline constexpr pc::FarPtr k_bios_com_table = pc::far(0x0040, 0x0000);

} // namespace serial
