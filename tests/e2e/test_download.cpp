// The tavisro binary against the simulated KT9 loader: the whole device phase
// as a user sees it, the exit status, what reached the device's memory, and
// the PC's serial hardware given back as it was found.
#include "tests/e2e/hex_file.h"
#include "tests/e2e/run_tool.h"
#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing_support::read_file;

// ---------------------------------------------------------------------------
// The image a HEX file describes, and the file itself.

constexpr std::size_t k_memory_size = 65536;
constexpr std::uint16_t k_block = 16;

class Image
{
public:
  Image()
    : m_bytes(k_memory_size, 0xFF)
  {
  }

  // The block at `address` holds seed, seed + 1, ... (never all FFh).
  Image& block(std::uint16_t address, std::uint8_t seed)
  {
    for (std::uint16_t i = 0; i < k_block; ++i) {
      m_bytes[static_cast<std::size_t>(address + i)] = static_cast<std::uint8_t>(seed + i);
    }
    return *this;
  }

  Image& bytes(std::uint16_t address, std::initializer_list<std::uint8_t> data)
  {
    std::size_t at = address;
    for (const std::uint8_t b : data) {
      m_bytes[at++] = b;
    }
    return *this;
  }

  // Every one of the 4,096 blocks in use, with contents that vary.
  static Image full()
  {
    Image image;
    for (std::size_t a = 0; a < k_memory_size; ++a) {
      image.m_bytes[a] = static_cast<std::uint8_t>(a * 7 + a / 256);
    }
    return image;
  }

  const std::vector<std::uint8_t>& data() const { return m_bytes; }

  bool empty_block(std::size_t address) const
  {
    for (std::size_t i = 0; i < k_block; ++i) {
      if (m_bytes[address + i] != 0xFF) {
        return false;
      }
    }
    return true;
  }

  std::vector<std::uint16_t> used_blocks() const
  {
    std::vector<std::uint16_t> used;
    for (std::size_t a = 0; a < k_memory_size; a += k_block) {
      if (!empty_block(a)) {
        used.push_back(static_cast<std::uint16_t>(a));
      }
    }
    return used;
  }

  // One 16-byte record per used block, CR LF line ends, the end-of-file record.
  std::string hex() const
  {
    std::string text;
    for (const std::uint16_t address : used_blocks()) {
      text += e2e::hex_record(address, &m_bytes[address], k_block);
    }
    return text + ":00000001FF\r\n";
  }

private:
  std::vector<std::uint8_t> m_bytes;
};

// ---------------------------------------------------------------------------
// The transcript, built from its parts as the console writes them (CR LF).

const unsigned k_rates[] = { 9600, 38400, 19200, 4800, 2400, 1200 };

std::string
announcement(const std::string& port)
{
  return "Tavisro Version 1.1\r\n\r\n"
         "File test.hex \xC3\xBC"
         "ber COM" +
         port + " senden\r\ndownloading file test.hex on COM" + port + "\r\n\r\n";
}

std::string
rate_messages(unsigned rate)
{
  const std::string r = std::to_string(rate);
  return "\r\nVersuche Kommunikation mit " + r + " Baud\r\nTry communication at " + r + " Baud\r\n";
}

// The device in command mode: each wake-up CR comes back echoed, then a line
// feed and the prompt; a received CR is shown alone, a line feed as CR LF.
const std::string k_wake_up_echo = "\r\r\nKT9> \r\r\nKT9> \r\r\nKT9> ";
// The loader request echoed up to its first CR, the line feed, the loader text
// up to "load..." (where the search stops reading).
const std::string k_loader_echo = "Download\r\r\nKT9 loader at 38400 Bd, load...";

const std::string k_start_messages = "\r\nProgrammierung des KT9 gestartet,\r\n"
                                     "ACHTUNG: KT9 und PC jetzt nicht ausschalten!!!\r\n"
                                     "Programm kann bei Nichtreaktion mit Escape (ESC) abgebrochen werden\r\n\r\n"
                                     "Downloading program to KT9 started\r\n"
                                     "ATTENTION: Don't turn off  KT9 and PC!!!\r\n"
                                     "you can leave program with Escape (ESC) if communication breaks down\r\n\r\n";
// The rest of the loader text (CR LF from the device) drained after the
// switch, then the tool's own line feed.
const std::string k_after_switch = "\r\r\n\r\n";

// What the device says before its loader text when it is told to be late:
// this sentence over and over, cut at `count` bytes.
std::string
chatter(std::size_t count)
{
  std::string text;
  while (text.size() < count) {
    text += "KT9 monitor 2.1 ready. ";
  }
  return text.substr(0, count);
}

// Rate messages up to the device's rate, the exchange there, the switch.
std::string
connected(unsigned home_rate = 9600, const std::string& loader_echo = k_loader_echo)
{
  std::string text;
  for (const unsigned rate : k_rates) {
    text += rate_messages(rate);
    if (rate == home_rate) {
      break;
    }
  }
  return text + k_wake_up_echo + loader_echo + k_start_messages + k_after_switch;
}

std::string
all_rates_silent()
{
  std::string text;
  for (const unsigned rate : k_rates) {
    text += rate_messages(rate);
  }
  return text;
}

const std::string k_not_responding = "KT9 reagiert nicht!\r\nKT9 not responding!\r\n";

std::string
not_found(const std::string& port)
{
  return "\r\nCOM" + port + " nicht vorhanden!\r\nCOM" + port + " not found!";
}

// The progress line of the frame for `address` with `done` of `total` blocks
// accepted: a whole percentage, a half going up.
std::string
progress(long done, long total, std::uint16_t address)
{
  const long percent = (200 * done + total) / (2 * total);
  char line[48];
  std::snprintf(line, sizeof line, "\r%3ld%%  (%02x%02x%02x) ", percent, (address & 0x8000u) != 0 ? 1u : 0u,
                (address >> 8) & 0x7Fu, address & 0xFFu);
  return line;
}

// Every used block sent once and accepted.
std::string
accepted_run(const Image& image)
{
  const std::vector<std::uint16_t> used = image.used_blocks();
  const long total = static_cast<long>(used.size());
  std::string text;
  for (long i = 0; i < total; ++i) {
    text += progress(i, total, used[static_cast<std::size_t>(i)]) + "?";
  }
  return text;
}

// The device's closing text after the end marker, then the tool's messages.
const std::string k_finished = "\r\r\nKT9 loader done\r\r\n\r\nfertig!\r\ndownload complete!\r\n";
const std::string k_aborted = "\r\nProgramm abgebrochen!\r\n\r\naborted by user!\r\n";

// ---------------------------------------------------------------------------
// The cases.

using Environment = std::vector<std::pair<std::string, std::string>>;

struct DownloadCase
{
  const char* name;
  Image image;                   // written as test.hex
  std::vector<std::string> args; // after the program name
  Environment environment;       // on top of a PC with no ports, no keys, the virtual clock
  int status;
  std::string out = "";                                          // the whole transcript, byte for byte
  bool device_holds_image = false;                               // the device's memory equals the image afterwards
  std::function<void(const std::string&)> check_trace = nullptr; // more to see in the trace
  bool trace = true;                                             // off where the trace would be huge
  // Instead of `out`, where the line model decides some bytes (corrupted ones).
  std::function<void(const std::string&)> check_out = nullptr;
  std::string err = ""; // standard error, byte for byte
};

// The text after "state MOMENT" on the trace's line for that moment; empty when there is none.
std::string
state_after(const std::string& trace, const std::string& moment)
{
  const std::string key = " state " + moment;
  const std::size_t at = trace.find(key);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t from = at + key.size();
  return trace.substr(from, trace.find('\n', from) - from);
}

// Lines of the trace with `needle` in them.
long
count_lines(const std::string& trace, const std::string& needle)
{
  long count = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    count += line.find(needle) != std::string::npos ? 1 : 0;
  }
  return count;
}

// Equal texts, or where they part (a whole 64 KB transcript is too long to show).
testing::AssertionResult
same_text(const std::string& actual, const std::string& expected)
{
  if (actual == expected) {
    return testing::AssertionSuccess();
  }
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const std::size_t at = static_cast<std::size_t>(a - actual.begin());
  const std::size_t from = at > 60 ? at - 60 : 0;
  return testing::AssertionFailure() << "the transcript differs at byte " << at << " of " << actual.size()
                                     << " (expected " << expected.size()
                                     << ")\n  actual:   " << testing::PrintToString(actual.substr(from, 120))
                                     << "\n  expected: " << testing::PrintToString(expected.substr(from, 120));
}

using Download = testing_support::CaseTable<DownloadCase>;

TEST_P(Download, TranscriptStatusAndDevice)
{
  const testing_support::TempDir dir;
  dir.write("test.hex", c.image.hex());
  const std::string image_path = (dir.path() / "kt9.bin").string();
  const std::string trace_path = (dir.path() / "trace.txt").string();

  e2e::RunOptions options;
  options.argv.push_back(TAVISRO_BINARY);
  options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
  options.working_directory = dir.path().string();
  options.environment = { { "TAVISRO_COM1", "" },     { "TAVISRO_COM2", "" },
                          { "TAVISRO_COM3", "" },     { "TAVISRO_COM4", "" },
                          { "TAVISRO_COM3_IRQ", "" }, { "TAVISRO_COM4_IRQ", "" },
                          { "TAVISRO_KEYS", "" },     { "TAVISRO_CLOCK", "virtual" },
                          { "TAVISRO_CPU_NS", "" },   { "TAVISRO_TRACE", c.trace ? trace_path : "" } };
  for (auto [name, value] : c.environment) {
    if (value.rfind("kt9", 0) == 0) {
      value += (value == "kt9" ? ":image=" : ",image=") + image_path;
    }
    for (auto& setting : options.environment) {
      if (setting.first == name) {
        setting.second = value;
      }
    }
  }

  const e2e::RunResult result = e2e::run_tool(options);

  ASSERT_TRUE(result.exited()) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.err, c.err);
  if (c.check_out) {
    c.check_out(result.out);
  } else {
    EXPECT_TRUE(same_text(result.out, c.out));
  }
  if (c.device_holds_image) {
    const std::string memory = read_file(image_path);
    ASSERT_EQ(memory.size(), k_memory_size);
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), c.image.data().begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
      << "the device's memory differs from the HEX file's image";
  }
  if (c.trace) {
    const std::string trace = read_file(trace_path);
    const std::string before = state_after(trace, "power-on");
    ASSERT_NE(before, "") << "no power-on state line in the trace";
    EXPECT_EQ(state_after(trace, "shutdown"), before) << "vector, mask bit, IER or MCR not given back";
    if (c.check_trace) {
      c.check_trace(trace);
    }
  }
}

// Small images used by several cases.
const Image k_three = Image().block(0x0000, 0x10).block(0x0010, 0x20).block(0x0020, 0x30);
const Image k_one = Image().block(0x0100, 0x00);
const Image k_eight = [] {
  Image image;
  for (std::uint16_t i = 0; i < 8; ++i) {
    image.block(static_cast<std::uint16_t>(0x4000 + 0x100 * i), static_cast<std::uint8_t>(i));
  }
  return image;
}();
const Image k_sparse =
  Image()
    .bytes(0x1230, { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F })
    .bytes(0x2005, { 0xFF, 0x00 }) // one byte not FFh makes the block used
    .block(0x7FF0, 0x40)
    .block(0x8000, 0x50)
    .block(0x9AB0, 0x60)
    .block(0xFFF0, 0x70);
const Image k_top = Image().block(0xFFF0, 0xA0);

const Environment k_kt9 = { { "TAVISRO_COM2", "kt9" } };

Environment
kt9_with(const std::string& options)
{
  return { { "TAVISRO_COM2", "kt9:" + options } };
}

// A successful download of `image` on COM2 with the device at 9600 baud.
DownloadCase
success(const char* name, const Image& image, Environment environment = k_kt9)
{
  return { name,
           image,
           { "2", "test.hex" },
           std::move(environment),
           0,
           announcement("2") + connected() + accepted_run(image) + k_finished,
           true };
}

DownloadCase
at_rate(const char* name, unsigned rate)
{
  return { name,
           k_three,
           { "2", "test.hex" },
           kt9_with("rate=" + std::to_string(rate)),
           0,
           announcement("2") + connected(rate) + accepted_run(k_three) + k_finished,
           true };
}

DownloadCase
port_missing(const char* name, const std::string& port, const std::string& unwired = "")
{
  DownloadCase c{ name, k_three, { port, "test.hex" }, k_kt9, 99, announcement(port) + not_found(port) };
  if (!unwired.empty()) {
    // The host program's line for a port nobody wired (COM2 is).
    c.err = "tavisro: hint: COM" + unwired + " is not wired: set TAVISRO_COM" + unwired +
            " to the serial device it stands for, e.g. TAVISRO_COM" + unwired + "=/dev/ttyUSB0 tavisro " + port +
            " test.hex (tavisro --ports lists the host's ports, TAVISRO_COM" + unwired + "=kt9 the simulated loader)\n";
  }
  return c;
}

// After Escape nothing more goes to the device: only the frames sent before it.
std::function<void(const std::string&)>
frames_sent(long frames)
{
  return [frames](const std::string& trace) {
    EXPECT_EQ(count_lines(trace, " tx COM2 38400 "), 21 * frames) << "bytes sent after the last frame";
  };
}

const std::string k_three_head = announcement("2") + connected();

// The ends of interrupt in the trace after ser_open's own (to the first
// controller): each receive interrupt ends at the second controller, then at
// the first; the driver writes both, or on IRQ 2 the BIOS's IRQ 9 handler the
// second's and the driver the first's.
void
each_interrupt_ends_at_both_controllers(const std::string& trace)
{
  std::string ends; // S for the second controller, F for the first
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    ends += line.ends_with(" out 00A0 20") ? "S" : line.ends_with(" out 0020 20") ? "F" : "";
  }
  ASSERT_GT(ends.size(), 3u);
  EXPECT_EQ(ends[0], 'F') << "ser_open's";
  std::string pairs;
  for (std::size_t i = 1; i < ends.size(); i += 2) {
    pairs += "SF";
  }
  EXPECT_EQ(ends.substr(1), pairs);
}

INSTANTIATE_TEST_SUITE_P(
  Tavisro, Download,
  testing::Values(
    // Images.
    success("three_blocks", k_three),
    DownloadCase{ "full_64k_image",
                  Image::full(),
                  { "2", "test.hex" },
                  k_kt9,
                  0,
                  announcement("2") + connected() + accepted_run(Image::full()) + k_finished,
                  true,
                  {},
                  false },
    success("sparse_image_both_halves", k_sparse), success("only_the_block_at_fff0", k_top),
    DownloadCase{ "only_ffh_sends_no_frame_just_the_end_marker",
                  Image(),
                  { "2", "test.hex" },
                  k_kt9,
                  0,
                  k_three_head + k_finished,
                  true,
                  [](const std::string& trace) {
                    EXPECT_EQ(count_lines(trace, " tx COM2 38400 "), 3) << "only the end marker at 38400";
                  } },
    // 1, 3, 5 and 7 of 8 show a half, which goes up.
    DownloadCase{ "progress_rounds_halves_up",
                  k_eight,
                  { "2", "test.hex" },
                  k_kt9,
                  0,
                  k_three_head +
                    "\r  0%  (004000) ?\r 13%  (004100) ?\r 25%  (004200) ?\r 38%  (004300) ?"
                    "\r 50%  (004400) ?\r 63%  (004500) ?\r 75%  (004600) ?\r 88%  (004700) ?" +
                    k_finished,
                  true },
    // The device's rate.
    at_rate("device_at_9600", 9600), at_rate("device_at_38400", 38400), at_rate("device_at_19200", 19200),
    at_rate("device_at_4800", 4800), at_rate("device_at_2400", 2400), at_rate("device_at_1200", 1200),
    DownloadCase{ "silent_device_all_six_rates_tried",
                  k_three,
                  { "2", "test.hex" },
                  kt9_with("rate=none"),
                  2,
                  announcement("2") + all_rates_silent() + k_not_responding },
    // Replies.
    DownloadCase{ "resend_after_e",
                  k_three,
                  { "2", "test.hex" },
                  kt9_with("reply=E@2"),
                  0,
                  k_three_head + "\r  0%  (000000) ?\r 33%  (000010) E\r\n\r 33%  (000010) ?\r 67%  (000020) ?" +
                    k_finished,
                  true },
    DownloadCase{ "resend_of_the_last_block_does_not_end_the_transfer",
                  k_top,
                  { "2", "test.hex" },
                  kt9_with("reply=E@1"),
                  0,
                  k_three_head + "\r  0%  (017ff0) E\r\n\r  0%  (017ff0) ?" + k_finished,
                  true },
    DownloadCase{ "restart_in_the_lower_half_sends_it_again",
                  Image().block(0x0000, 1).block(0x0010, 2).block(0x0100, 3),
                  { "2", "test.hex" },
                  kt9_with("reply=b@3"),
                  0,
                  k_three_head +
                    "\r  0%  (000000) ?\r 33%  (000010) ?\r 67%  (000100) b\r\n"
                    "\r  0%  (000000) ?\r 33%  (000010) ?\r 67%  (000100) ?" +
                    k_finished,
                  true },
    // The empty block at 0000h goes out after 'b', but the share shown is of
    // the image's own blocks: it does not count.
    DownloadCase{ "restart_sends_the_empty_first_block_without_counting_it",
                  Image().block(0x0010, 1).block(0x0020, 2),
                  { "2", "test.hex" },
                  kt9_with("reply=b@2"),
                  0,
                  k_three_head +
                    "\r  0%  (000010) ?\r 50%  (000020) b\r\n"
                    "\r  0%  (000000) ?\r  0%  (000010) ?\r 50%  (000020) ?" +
                    k_finished,
                  true },
    // After 'b' in the upper half the lower half's own blocks stay done: 1 of 2.
    DownloadCase{ "restart_in_the_upper_half_keeps_the_lower_halfs_own_blocks",
                  Image().block(0x0000, 1).block(0x9AB0, 2),
                  { "2", "test.hex" },
                  kt9_with("reply=b@2"),
                  0,
                  k_three_head +
                    "\r  0%  (000000) ?\r 50%  (011ab0) b\r\n"
                    "\r 50%  (010000) ?\r 50%  (011ab0) ?" +
                    k_finished,
                  true },
    // A dense lower half: the restart of the upper half counts its 2048 blocks.
    DownloadCase{
      "restart_in_the_upper_half_of_a_dense_image",
      [] {
        Image image;
        for (std::uint32_t a = 0; a < 0x8000; a += k_block) {
          image.block(static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(a >> 4));
        }
        return image.block(0x8000, 1).block(0x8010, 2);
      }(),
      { "2", "test.hex" },
      kt9_with("reply=b@2050"),
      0,
      "",
      true,
      nullptr,
      false,
      [](const std::string& out) {
        EXPECT_NE(out.find("\r100%  (010010) b\r\n\r100%  (010000) ?\r100%  (010010) ?\r\r\nKT9"), std::string::npos)
          << out.substr(out.size() > 200 ? out.size() - 200 : 0);
      } },
    DownloadCase{ "stray_bytes_before_a_reply_are_shown_and_ignored",
                  k_three,
                  { "2", "test.hex" },
                  kt9_with("noise=2"),
                  0,
                  k_three_head + "\r  0%  (000000) ?\r 33%  (000010) #~*?\r 67%  (000020) ?" + k_finished,
                  true },
    // A second '?' for frame 1 is already there when frame 2 has gone out:
    // shown, but never taken as frame 2's reply.
    DownloadCase{ "an_extra_accept_is_not_the_next_frames_reply",
                  k_three,
                  { "2", "test.hex" },
                  kt9_with("extra=1"),
                  0,
                  k_three_head + "\r  0%  (000000) ?\r 33%  (000010) ??\r 67%  (000020) ?" + k_finished,
                  true },
    // The loader-ready text.
    success("load_split_over_several_reads", k_three, kt9_with("load=split")),
    DownloadCase{ "load_after_a_zero_byte_is_not_seen",
                  k_three,
                  { "2", "test.hex" },
                  kt9_with("load=zero"),
                  2,
                  announcement("2") + rate_messages(9600) + k_wake_up_echo +
                    "Download\r\r\n^AKT9 loader at 38400 Bd, load...\r\r\n" + rate_messages(38400) +
                    rate_messages(19200) + rate_messages(4800) + rate_messages(2400) + rate_messages(1200) +
                    k_not_responding },
    // Ten bytes of echo and line feed, 158 of chatter, then the loader text:
    // its last full stop is the 199th reply byte.
    DownloadCase{ "load_ending_at_the_199th_reply_byte",
                  k_three,
                  { "2", "test.hex" },
                  kt9_with("load=late:158"),
                  0,
                  announcement("2") +
                    connected(9600, "Download\r\r\n" + chatter(158) + "KT9 loader at 38400 Bd, load...") +
                    accepted_run(k_three) + k_finished,
                  true },
    // One more: the last full stop is the 200th byte, and the limit comes first.
    DownloadCase{ "load_ending_at_the_200th_reply_byte_is_not_seen",
                  k_three,
                  { "2", "test.hex" },
                  kt9_with("load=late:159"),
                  2,
                  "",
                  false,
                  nullptr,
                  true,
                  [](const std::string& out) {
                    // The rest of the loader text arrives at 9600 while the PC
                    // is at 38400 already: what it shows depends on the line model.
                    const std::string head = announcement("2") + rate_messages(9600) + k_wake_up_echo +
                                             "Download\r\r\n" + chatter(159) + "KT9 loader at 38400 Bd, load..." +
                                             rate_messages(38400);
                    const std::string tail = rate_messages(19200) + rate_messages(4800) + rate_messages(2400) +
                                             rate_messages(1200) + k_not_responding;
                    ASSERT_GE(out.size(), head.size() + tail.size());
                    EXPECT_TRUE(same_text(out.substr(0, head.size()), head));
                    EXPECT_TRUE(same_text(out.substr(out.size() - tail.size()), tail));
                    EXPECT_LE(out.size() - head.size() - tail.size(), 4u) << "more than the loader text's CR LF";
                  } },
    // Keys.
    DownloadCase{ "escape_while_the_device_hangs",
                  k_three,
                  { "2", "test.hex" },
                  { { "TAVISRO_COM2", "kt9:stall=2" }, { "TAVISRO_KEYS", "5s:ESC" } },
                  1,
                  k_three_head + "\r  0%  (000000) ?\r 33%  (000010) " + k_aborted,
                  false,
                  frames_sent(2) },
    DownloadCase{ "other_keys_while_waiting_are_dropped",
                  k_three,
                  { "2", "test.hex" },
                  { { "TAVISRO_COM2", "kt9:stall=1" }, { "TAVISRO_KEYS", "3s:a,3.5s:F1,4s:ENTER,4.5s:SPACE,5s:ESC" } },
                  1,
                  k_three_head + "\r  0%  (000000) " + k_aborted,
                  false,
                  frames_sent(1) },
    DownloadCase{ "keys_during_a_transfer_change_nothing",
                  Image::full(),
                  { "2", "test.hex" },
                  { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_KEYS", "5s:x,10s:F5,20s:SPACE" } },
                  0,
                  announcement("2") + connected() + accepted_run(Image::full()) + k_finished,
                  true,
                  {},
                  false },
    // Ports.
    port_missing("port_0", "0"), port_missing("port_5", "5"), port_missing("port_minus_1", "-1"),
    port_missing("port_13_without_a_third_port", "13", "3"),
    DownloadCase{ "port_13_is_com3_on_irq_10",
                  k_three,
                  { "13", "test.hex" },
                  { { "TAVISRO_COM3", "kt9" }, { "TAVISRO_COM3_IRQ", "10" } },
                  0,
                  announcement("13") + connected() + accepted_run(k_three) + k_finished,
                  true,
                  each_interrupt_ends_at_both_controllers },
    // On an AT the card's IRQ 2 is IRQ 9: the BIOS ends it at the second
    // controller and runs vector 0Ah, whose handler ends it at the first.
    DownloadCase{ "port_4_on_irq_2_through_irq_9",
                  k_three,
                  { "4", "test.hex" },
                  { { "TAVISRO_COM4", "kt9" } },
                  0,
                  announcement("4") + connected() + accepted_run(k_three) + k_finished,
                  true,
                  each_interrupt_ends_at_both_controllers },
    DownloadCase{ "port_14_is_com4_on_irq_11",
                  k_three,
                  { "14", "test.hex" },
                  { { "TAVISRO_COM4", "kt9" }, { "TAVISRO_COM4_IRQ", "11" } },
                  0,
                  announcement("14") + connected() + accepted_run(k_three) + k_finished,
                  true,
                  each_interrupt_ends_at_both_controllers }),
  [](const testing::TestParamInfo<DownloadCase>& case_info) { return std::string(case_info.param.name); });

// ---------------------------------------------------------------------------
// Never a false success: whatever the device answers and whatever the file
// holds, a run either leaves the device holding the HEX file's image, or ends
// with a non-zero status and without "download complete!".

struct OutcomeCase
{
  std::string name;
  std::string hex;     // the file's text
  Image intended;      // every record of the file loaded
  std::string options; // after "kt9:"
  // The device's faults can all be told apart: the run must end complete.
  bool must_complete = false;
};

using NoFalseSuccess = testing_support::CaseTable<OutcomeCase>;

TEST_P(NoFalseSuccess, DeviceHoldsTheImageOrTheRunFails)
{
  const testing_support::TempDir dir;
  dir.write("test.hex", c.hex);
  const std::string image_path = (dir.path() / "kt9.bin").string();
  e2e::RunOptions options;
  options.argv = { TAVISRO_BINARY, "2", "test.hex" };
  options.working_directory = dir.path().string();
  options.environment = {
    { "TAVISRO_COM1", "" },
    { "TAVISRO_COM2", "kt9:" + c.options + (c.options.empty() ? "" : ",") + "image=" + image_path },
    { "TAVISRO_COM3", "" },
    { "TAVISRO_COM4", "" },
    { "TAVISRO_KEYS", "" },
    { "TAVISRO_CLOCK", "virtual" },
    { "TAVISRO_TRACE", "" }
  };

  const e2e::RunResult result = e2e::run_tool(options);

  ASSERT_TRUE(result.exited()) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
  const std::string memory = read_file(image_path);
  const bool holds_image = memory.size() == k_memory_size &&
                           std::equal(memory.begin(), memory.end(), c.intended.data().begin(),
                                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  const bool says_complete = result.out.find("download complete!") != std::string::npos;
  if (result.exit_status == 0 || says_complete) {
    EXPECT_TRUE(holds_image) << "status " << result.exit_status << " but the device's memory differs from the image";
    EXPECT_EQ(result.exit_status, 0);
  }
  if (c.must_complete) {
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_TRUE(holds_image);
  }
}

// Blocks in both halves, with gaps, so that a restart in either half matters.
const Image k_both_halves = Image()
                              .block(0x0000, 0x01)
                              .block(0x0010, 0x02)
                              .block(0x0100, 0x03)
                              .block(0x7FF0, 0x04)
                              .block(0x8000, 0x05)
                              .block(0x8010, 0x06)
                              .block(0x9AB0, 0x07)
                              .block(0xFFF0, 0x08);

// A second '?' after the answer to frame W, and 'E' or 'b' for a later frame N.
std::vector<OutcomeCase>
stray_accept_cases()
{
  std::vector<OutcomeCase> cases;
  for (int w = 0; w <= 6; ++w) {
    const std::string where = w == 0 ? "start" : std::to_string(w);
    for (int n = w + 1; n <= 8; ++n) {
      for (const char reply : { 'E', 'b' }) {
        cases.push_back({ "extra_" + where + "_reply_" + reply + "_at_" + std::to_string(n), k_both_halves.hex(),
                          k_both_halves, "extra=" + where + ",reply=" + reply + "@" + std::to_string(n) });
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(StrayAccept, NoFalseSuccess, testing::ValuesIn(stray_accept_cases()),
                         [](const testing::TestParamInfo<OutcomeCase>& case_info) { return case_info.param.name; });

// A '?' the device sends while the frame is still coming in, then 'E' for
// that frame; or a byte the UART flags that reads '?'. Neither is the
// frame's answer, however close to the frame's end.
std::vector<OutcomeCase>
early_or_garbled_accept_cases()
{
  std::vector<OutcomeCase> cases;
  for (const int n : { 1, 5 }) {
    const std::string frame = std::to_string(n);
    for (const char* before : { "10us", "77us", "300us", "1ms", "5ms" }) {
      cases.push_back({ std::string("early_") + before + "_at_" + frame, k_both_halves.hex(), k_both_halves,
                        "early=" + frame + ":" + before + ",reply=E@" + frame, true });
    }
    cases.push_back(
      { "garbled_at_" + frame, k_both_halves.hex(), k_both_halves, "garbled=" + frame + ",reply=E@" + frame, true });
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EarlyOrGarbledAccept, NoFalseSuccess, testing::ValuesIn(early_or_garbled_accept_cases()),
                         [](const testing::TestParamInfo<OutcomeCase>& case_info) { return case_info.param.name; });

// Text behind a record's checksum: the records the file holds, not only the first of a line.
std::vector<OutcomeCase>
trailing_text_cases()
{
  const std::uint8_t first[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
  const std::uint8_t second[] = { 9, 10, 11, 12, 13, 14, 15, 16 };
  Image both;
  both.bytes(0x0100, { 1, 2, 3, 4, 5, 6, 7, 8 }).bytes(0x0108, { 9, 10, 11, 12, 13, 14, 15, 16 });
  const auto line = [](std::uint16_t address, const std::uint8_t* data) {
    std::string text = e2e::hex_record(address, data, 8);
    return text.substr(0, text.size() - 2); // without its CR LF
  };
  const std::string eof = ":00000001FF\r\n";
  return {
    { "two_records_on_one_line", line(0x0100, first) + line(0x0108, second) + "\r\n" + eof, both, "" },
    { "second_record_behind_a_blank", line(0x0100, first) + " " + line(0x0108, second) + "\r\n" + eof, both, "" },
    { "comment_behind_the_checksum", line(0x0100, first) + " ; boot\r\n" + line(0x0108, second) + "\r\n" + eof, both,
      "" },
    { "blanks_behind_the_checksum", line(0x0100, first) + " \t \r\n" + line(0x0108, second) + "\r\r\n" + eof, both,
      "" },
  };
}

INSTANTIATE_TEST_SUITE_P(TrailingText, NoFalseSuccess, testing::ValuesIn(trailing_text_cases()),
                         [](const testing::TestParamInfo<OutcomeCase>& case_info) { return case_info.param.name; });

} // namespace
