// The waveform writer: each bit at its exact time and level, the file's
// changes in time order whatever order the bytes end in, DTR and RTS.
#include "pc/output_files.h"
#include "pc/vcd_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::read_file;
using testing_support::TempDir;

struct Change
{
  long long time;
  std::string signal; // "com1_txd"
  char value;
  friend bool operator==(const Change&, const Change&) = default;
};

// The changes after the initial values, by signal name, in file order.
std::vector<Change>
changes(const std::string& vcd)
{
  std::vector<std::pair<char, std::string>> ids;
  std::vector<Change> all;
  std::istringstream lines(vcd);
  long long time = -1;
  bool dumping = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("$var wire 1 ", 0) == 0) {
      std::istringstream words(line.substr(12));
      std::string id;
      std::string name;
      words >> id >> name;
      ids.emplace_back(id[0], name);
    } else if (line == "$dumpvars") {
      dumping = true;
    } else if (line == "$end" && dumping) {
      dumping = false;
    } else if (!line.empty() && line[0] == '#') {
      time = std::stoll(line.substr(1));
    } else if (!dumping && line.size() == 2 && (line[0] == '0' || line[0] == '1')) {
      for (const auto& [id, name] : ids) {
        if (id == line[1]) {
          all.push_back(Change{ time, name, line[0] });
        }
      }
    }
  }
  return all;
}

class VcdWriterTest : public testing::Test
{
protected:
  std::string write(const std::function<void(pc::VcdWriter&)>& run, pc::Nanos end)
  {
    std::string why;
    std::FILE* file = pc::open_owned_file(m_path, pc::k_vcd_file, why);
    EXPECT_NE(file, nullptr) << why;
    pc::VcdWriter vcd(file, m_path, { 1, 3 });
    run(vcd);
    vcd.close(end);
    return read_file(m_path);
  }

  TempDir m_dir;
  std::string m_path = (m_dir.path() / "lines.vcd").string();
};

TEST_F(VcdWriterTest, DeclaresEveryWiredLineIdleHighWithModemLinesOff)
{
  const std::string vcd = write([](pc::VcdWriter&) {}, 5000);
  EXPECT_EQ(vcd.rfind(pc::k_vcd_header, 0), 0u);
  EXPECT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos);
  for (const char* name : { "com1_txd", "com1_rxd", "com1_dtr", "com1_rts", "com3_txd", "com3_rts" }) {
    EXPECT_NE(vcd.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  EXPECT_NE(vcd.find("#0\n$dumpvars\n1!\n1\"\n0#\n0$\n1%\n1&\n0'\n0(\n$end\n"), std::string::npos) << vcd;
  EXPECT_TRUE(vcd.ends_with("#5000\n"));
  EXPECT_TRUE(changes(vcd).empty());
}

// 'S' (53h, 1010011b; four ones: even parity bit 0) in 7E1 at 115200: one bit is
// 8680.55 ns; the byte ends at 86,805 ns after its start.
TEST_F(VcdWriterTest, ABytesBitsAtTheirTimesWithParity)
{
  const pc::LineFormat seven_even = pc::line_format(115200, 0x02 | pc::k_lcr_parity_enable | pc::k_lcr_even_parity);
  ASSERT_EQ(pc::char_time(seven_even), 86'805);
  const std::string vcd = write(
    [&](pc::VcdWriter& w) {
      w.byte(1, true, pc::LineByte{ 'S', seven_even }, 1'000'000 + 86'805);
    },
    2'000'000);
  // start 0, data 1 1 0 0 1 0 1 (LSB first), parity 0, stop 1
  const std::vector<Change> expected = {
    { 1'000'000, "com1_txd", '0' }, { 1'008'680, "com1_txd", '1' }, { 1'026'041, "com1_txd", '0' },
    { 1'043'402, "com1_txd", '1' }, { 1'052'083, "com1_txd", '0' }, { 1'060'763, "com1_txd", '1' },
    { 1'069'444, "com1_txd", '0' }, { 1'078'125, "com1_txd", '1' },
  };
  EXPECT_EQ(changes(vcd), expected) << vcd;
}

// A slow byte ends after a fast one but starts long before it: the file
// still goes forward in time, and each line keeps its own bits.
TEST_F(VcdWriterTest, ChangesComeInTimeOrderWhateverOrderBytesEnd)
{
  const pc::LineFormat slow = pc::line_format(1200);
  const pc::LineFormat fast = pc::line_format(115200);
  const std::string vcd = write(
    [&](pc::VcdWriter& w) {
      w.byte(1, true, pc::LineByte{ 0x00, fast }, 2 * pc::k_millisecond);
      w.modem_control(3, true, false, 3 * pc::k_millisecond);
      w.byte(3, false, pc::LineByte{ 0xFF, slow }, 9 * pc::k_millisecond);
      w.byte(1, true, pc::LineByte{ 0x00, fast }, 12 * pc::k_millisecond);
      // Received faster than the line can carry: the second starts where the first ends.
      w.byte(3, false, pc::LineByte{ 0xFF, slow }, 9 * pc::k_millisecond + 10);
    },
    30 * pc::k_millisecond);
  const std::vector<Change> all = changes(vcd);
  for (std::size_t i = 1; i < all.size(); ++i) {
    EXPECT_LE(all[i - 1].time, all[i].time) << vcd;
  }
  const std::vector<Change> expected = {
    { 666'667, "com3_rxd", '0' },   { 1'500'000, "com3_rxd", '1' },  { 1'913'195, "com1_txd", '0' },
    { 1'991'320, "com1_txd", '1' }, { 3'000'000, "com3_dtr", '1' },  { 9'000'000, "com3_rxd", '0' },
    { 9'833'333, "com3_rxd", '1' }, { 11'913'195, "com1_txd", '0' }, { 11'991'320, "com1_txd", '1' },
  };
  EXPECT_EQ(all, expected) << vcd;
}

} // namespace
