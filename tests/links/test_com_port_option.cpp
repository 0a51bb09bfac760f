// COM-PORT-OPTION payloads: what the client sends for a format, and how the
// server's answers read.
#include "links/com_port_option.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

namespace com_port = links::com_port;
using com_port::Command;
using links::Parity;
using links::PortFormat;
using Bytes = std::vector<std::uint8_t>;

TEST(ComPortCommands, RateInNetworkOrder)
{
  EXPECT_EQ(com_port::set_baudrate(9'600), (Bytes{ 1, 0x00, 0x00, 0x25, 0x80 }));
  EXPECT_EQ(com_port::set_baudrate(38'400), (Bytes{ 1, 0x00, 0x00, 0x96, 0x00 }));
  EXPECT_EQ(com_port::set_baudrate(0x01FF02FF), (Bytes{ 1, 0x01, 0xFF, 0x02, 0xFF })); // escaped by the codec
  EXPECT_EQ(com_port::command(Command::purge_data, com_port::k_purge_both), (Bytes{ 12, 3 }));
  EXPECT_EQ(com_port::command(Command::set_control, com_port::k_control_dtr_on), (Bytes{ 5, 8 }));
}

TEST(ComPortCommands, FrameValues)
{
  struct Case
  {
    PortFormat format;
    std::uint8_t datasize;
    std::uint8_t parity;
    std::uint8_t stopsize;
  };
  const Case cases[] = {
    { { 9'600, 8, Parity::none, 1 }, 8, 1, 1 },  { { 9'600, 7, Parity::odd, 1 }, 7, 2, 1 },
    { { 9'600, 7, Parity::even, 2 }, 7, 3, 2 },  { { 9'600, 8, Parity::mark, 1 }, 8, 4, 1 },
    { { 9'600, 6, Parity::space, 1 }, 6, 5, 1 }, { { 9'600, 5, Parity::none, 2 }, 5, 1, 3 }, // 1.5 stop bits
    { { 9'600, 5, Parity::none, 1 }, 5, 1, 1 },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(com_port::datasize_value(c.format), c.datasize);
    EXPECT_EQ(com_port::parity_value(c.format.parity), c.parity);
    EXPECT_EQ(com_port::stopsize_value(c.format), c.stopsize) << c.format.data_bits << " " << c.format.stop_bits;
  }
}

TEST(ComPortServerMessages, Parse)
{
  struct Case
  {
    Bytes payload;
    std::optional<com_port::ServerMessage> message;
  };
  const Case cases[] = {
    { { 101, 0x00, 0x00, 0x96, 0x00 }, com_port::ServerMessage{ Command::set_baudrate, 38'400 } },
    { { 101, 0x00, 0x01, 0xC2, 0x00 }, com_port::ServerMessage{ Command::set_baudrate, 115'200 } },
    { { 101, 0x00, 0x96, 0x00 }, std::nullopt }, // a rate is four bytes
    { { 102, 8 }, com_port::ServerMessage{ Command::set_datasize, 8 } },
    { { 105, 1 }, com_port::ServerMessage{ Command::set_control, 1 } },
    { { 107, 0x30 }, com_port::ServerMessage{ Command::notify_modemstate, 0x30 } },
    { { 108 }, com_port::ServerMessage{ Command::flowcontrol_suspend, 0 } },
    { { 109 }, com_port::ServerMessage{ Command::flowcontrol_resume, 0 } },
    { { 112, 3 }, com_port::ServerMessage{ Command::purge_data, 3 } },
    { { 100, 'a', 'b' }, com_port::ServerMessage{ Command::signature, 0 } },
    { { 113, 0 }, std::nullopt },              // past the last code
    { { 1, 0, 0, 0x25, 0x80 }, std::nullopt }, // a client's command, not an answer
    { {}, std::nullopt },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(com_port::parse_server_message(c.payload), c.message) << int{ c.payload.empty() ? 0 : c.payload[0] };
  }
}

} // namespace
