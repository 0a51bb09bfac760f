// The loader model wired to COM1 of the real PC model, driven through the
// UART's ports as a program would drive it.
#include "kt9/frame_checker.h"
#include "kt9/kt9_factory.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint16_t k_com1 = 0x3F8;
constexpr std::uint16_t k_lcr = k_com1 + 3;
constexpr std::uint16_t k_lsr = k_com1 + 5;
constexpr std::uint8_t k_lsr_data_ready = 0x01;
constexpr std::uint8_t k_lsr_thr_empty = 0x20;

class Kt9OnPc : public testing::Test
{
protected:
  void SetUp() override
  {
    std::string error;
    auto loader = kt9::make_kt9_loader("rate=19200", error);
    ASSERT_NE(loader, nullptr) << error;
    pc.machine.wire(1, std::move(loader));
  }

  void set_rate(std::uint32_t rate)
  {
    const auto divisor = static_cast<std::uint16_t>(115200 / rate);
    pc::outp(k_lcr, 0x80);
    pc::outp(k_com1, static_cast<std::uint8_t>(divisor));
    pc::outp(k_com1 + 1, static_cast<std::uint8_t>(divisor >> 8));
    pc::outp(k_lcr, 0x03);
  }

  // Sends by polling THRE, then collects what arrives for `listen` of PC time.
  std::string exchange(std::string_view bytes, pc::Nanos listen = 100 * pc::k_millisecond)
  {
    std::string heard;
    for (const char ch : bytes) {
      while ((pc::inp(k_lsr) & k_lsr_thr_empty) == 0) {
      }
      pc::outp(k_com1, static_cast<std::uint8_t>(ch));
    }
    const pc::Nanos until = pc.machine.now() + listen;
    while (pc.machine.now() < until) {
      if ((pc::inp(k_lsr) & k_lsr_data_ready) != 0) {
        heard.push_back(static_cast<char>(pc::inp(k_com1)));
      }
    }
    return heard;
  }

  testing_support::TestMachine pc;
};

TEST_F(Kt9OnPc, WrongRateIsUnheardRightRateStartsTheLoaderAndFramesAreAccepted)
{
  set_rate(9600);
  EXPECT_EQ(exchange("\rDownload\r\r"), "");
  set_rate(19200);
  EXPECT_EQ(exchange("\r"), "\r\nKT9> ");
  EXPECT_NE(exchange("Download\r\r").find("load..."), std::string::npos);
  set_rate(38400);
  std::array<std::uint8_t, 16> data{};
  data.fill(0x5A);
  const auto frame = kt9::frame_bytes(kt9::make_frame(0x8010, data));
  EXPECT_EQ(exchange(std::string(frame.begin(), frame.end()), 10 * pc::k_millisecond), "?");
  EXPECT_EQ(exchange("...", 10 * pc::k_millisecond), "\r\nKT9 loader done\r\n");
}

} // namespace
