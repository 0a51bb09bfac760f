// The PC's set-up from the environment: accepted values and the messages
// for bad ones.
#include "pc/output_files.h"
#include "pc/setup.h"
#include "tests/support/scripted_peer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// Registers a "kt9" peer, a device factory and an "rfc2217" host link, all scripted. device_path
// and opened_links record what the set-up really opened, so tests can check that nothing was
// acquired.
struct SetupFromEnvironment : ::testing::Test
{
  SetupFromEnvironment()
  {
    // Accepts no options or exactly "rate=19200". Anything else sets the error and returns
    // nullptr, which the bad-values test expects back as "unknown option speed=1".
    registry.add("kt9", [](const std::string& options, std::string& error) -> std::unique_ptr<pc::Peer> {
      if (!options.empty() && options != "rate=19200") {
        error = "unknown option " + options;
        return nullptr;
      }
      return std::make_unique<pc::ScriptedPeer>();
    });
    // Records every path it is asked to open. "/dev/missing" fails with a two-line error, and the
    // set-up turns that error into two warnings.
    registry.set_device_factory([this](const std::string& path, std::string& error) -> std::unique_ptr<pc::Peer> {
      device_path = path;
      if (path == "/dev/missing") {
        error = path + ": No such file or directory\nhint: plug it in";
        return nullptr;
      }
      return std::make_unique<pc::NullPeer>();
    });
    registry.add_host_link("rfc2217",
                           { "rfc2217://HOST:PORT",
                             [](const std::string& url, std::string& error) {
                               error = "no port";
                               return url.find(':', 10) != std::string::npos;
                             },
                             [this](const std::string& url, std::string& error) -> std::unique_ptr<pc::Peer> {
                               opened_links.push_back(url);
                               if (url == "rfc2217://down:1") {
                                 error = url + ": Connection refused";
                                 return nullptr;
                               }
                               return std::make_unique<pc::NullPeer>();
                             } });
  }

  static std::string read_text(const std::string& path)
  {
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
  }

  // Reads the set-up, then acquires what it needs.
  bool read(std::string& error) { return read_only(error) && pc::open_setup(setup, error); }

  // The lookup returns nullptr for a variable not in vars and the stored text otherwise. An unset
  // variable and an empty one (TAVISRO_COM1 = "") are therefore two separate cases for read_setup.
  bool read_only(std::string& error)
  {
    return pc::read_setup(
      registry, setup, error,
      [this](const char* name) -> const char* {
        const auto found = vars.find(name);
        return found == vars.end() ? nullptr : found->second.c_str();
      },
      false);
  }

  pc::PeerRegistry registry;
  std::map<std::string, std::string> vars;
  pc::PcSetup setup;
  // Stays empty unless the device factory was called.
  std::string device_path;
  std::vector<std::string> opened_links;
};

TEST_F(SetupFromEnvironment, NothingSetGivesTheDefaults)
{
  std::string error;
  ASSERT_TRUE(read(error)) << error;
  EXPECT_EQ(setup.machine.clock, pc::ClockKind::virtual_clock);
  EXPECT_EQ(setup.machine.call_cost, pc::k_microsecond);
  EXPECT_EQ(setup.machine.video, pc::VideoAdapter::colour);
  for (const auto& card : setup.machine.com) {
    // A base of 0 means the port has no card.
    EXPECT_EQ(card.base, 0) << "no card where nothing is set";
  }
  EXPECT_FALSE(setup.machine.host_keyboard);
}

TEST_F(SetupFromEnvironment, PortsPeersAndInterruptLines)
{
  vars = { { "TAVISRO_COM2", "kt9" }, { "TAVISRO_COM3", "kt9:rate=19200" }, { "TAVISRO_COM4", "/dev/ttyUSB0" },
           { "TAVISRO_COM1", "" },    { "TAVISRO_COM3_IRQ", "10" },         { "TAVISRO_COM4_IRQ", "2" } };
  std::string error;
  ASSERT_TRUE(read(error)) << error;
  EXPECT_EQ(setup.machine.com[0].base, 0);
  // COM2 gets base 0x2F8 and IRQ 3 by default. COM3 gets base 0x3E8, with its IRQ taken from
  // TAVISRO_COM3_IRQ.
  EXPECT_EQ(setup.machine.com[1].base, 0x2F8);
  EXPECT_EQ(setup.machine.com[1].irq, 3);
  EXPECT_EQ(setup.machine.com[2].base, 0x3E8);
  EXPECT_EQ(setup.machine.com[2].irq, 10);
  EXPECT_EQ(setup.machine.com[3].irq, 2);
  EXPECT_EQ(device_path, "/dev/ttyUSB0");
  // peers counts from 0: peers[1] is COM2 from kt9, peers[3] is COM4 from the device path, and
  // peers[0] is COM1, set empty.
  EXPECT_NE(setup.peers[1], nullptr);
  EXPECT_NE(setup.peers[3], nullptr);
  EXPECT_EQ(setup.peers[0], nullptr);
}

TEST_F(SetupFromEnvironment, AHostPortThatCannotBeOpenedIsAbsentWithItsReason)
{
  vars = { { "TAVISRO_COM2", "/dev/missing" }, { "TAVISRO_COM1", "kt9" } };
  std::string error;
  // A device that cannot be opened does not fail the read. Its port is left absent with a warning,
  // and the other ports are still set up.
  ASSERT_TRUE(read(error)) << error;
  EXPECT_EQ(setup.machine.com[1].base, 0);
  EXPECT_EQ(setup.peers[1], nullptr);
  EXPECT_EQ(setup.machine.com[0].base, 0x3F8);
  ASSERT_EQ(setup.warnings.size(), 2U);
  EXPECT_EQ(setup.warnings[0], "TAVISRO_COM2: /dev/missing: No such file or directory; COM2 is absent");
  // The second line of the device's error becomes a warning of its own.
  EXPECT_EQ(setup.warnings[1], "hint: plug it in") << "the cure on a line of its own";
}

TEST_F(SetupFromEnvironment, AHostLinkIsWiredOrAbsentWithItsReason)
{
  vars = { { "TAVISRO_COM1", "rfc2217://box:4001" }, { "TAVISRO_COM2", "rfc2217://down:1" } };
  std::string error;
  ASSERT_TRUE(read(error)) << error;
  // Links are opened in port order, including the one that is then refused.
  EXPECT_EQ(opened_links, (std::vector<std::string>{ "rfc2217://box:4001", "rfc2217://down:1" }));
  EXPECT_EQ(setup.machine.com[0].base, 0x3F8);
  EXPECT_NE(setup.peers[0], nullptr);
  EXPECT_EQ(setup.machine.com[1].base, 0);
  EXPECT_EQ(setup.peers[1], nullptr);
  ASSERT_EQ(setup.warnings.size(), 1U);
  EXPECT_EQ(setup.warnings[0], "TAVISRO_COM2: rfc2217://down:1: Connection refused; COM2 is absent");
}

// A malformed link is found before any port or link is opened.
TEST_F(SetupFromEnvironment, AMalformedHostLinkIsABadSettingAndNothingIsOpened)
{
  // COM1 and COM2 are valid, but the malformed COM4 stops the read before either is opened.
  vars = { { "TAVISRO_COM1", "/dev/ttyUSB0" },
           { "TAVISRO_COM2", "rfc2217://box:1" },
           { "TAVISRO_COM4", "rfc2217://box" } };
  std::string error;
  EXPECT_FALSE(read(error));
  // The message is VARIABLE=value followed by the validator's error text.
  EXPECT_EQ(error, "TAVISRO_COM4=rfc2217://box: no port");
  EXPECT_TRUE(device_path.empty());
  EXPECT_TRUE(opened_links.empty());
}

TEST_F(SetupFromEnvironment, OtherSettings)
{
  vars = { { "TAVISRO_CLOCK", "real" },
           { "TAVISRO_CPU_NS", "250" },
           { "TAVISRO_SILENCE", "7" },
           { "TAVISRO_VIDEO", "mono-nostate" },
           { "TAVISRO_KEYS", "1.5s:ESC,2s:F1,2.1s:a,300ms:x,5us:COMMA,1s:F9,0.25s:UP" } };
  std::string error;
  ASSERT_TRUE(read(error)) << error;
  EXPECT_EQ(setup.machine.clock, pc::ClockKind::real_clock);
  EXPECT_EQ(setup.machine.call_cost, 250);
  EXPECT_EQ(setup.machine.silence_limit, 7 * pc::k_second);
  EXPECT_EQ(setup.machine.video, pc::VideoAdapter::mono_no_state);
  // Key times are kept in the order given, not sorted: 300ms comes after 2.1s. Each named key has
  // its own code, COMMA maps to ',', and a single character stands for itself.
  const std::vector<std::pair<pc::Nanos, std::uint16_t>> expected = {
    { 1'500'000'000, 27 }, { 2'000'000'000, 0x13B }, { 2'100'000'000, 'a' }, { 300'000'000, 'x' },
    { 5'000, ',' },        { 1'000'000'000, 0x143 }, { 250'000'000, 0x148 },
  };
  ASSERT_EQ(setup.machine.keys.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(setup.machine.keys[i].at, expected[i].first) << i;
    EXPECT_EQ(setup.machine.keys[i].code, expected[i].second) << i;
  }
}

TEST_F(SetupFromEnvironment, TestSignalAtATime)
{
  struct Case
  {
    const char* value;
    pc::Nanos at;
    int signal;
  };
  const Case cases[] = {
    { "", 0, 0 },
    { "1.5s:TERM", 1'500'000'000, SIGTERM },
    { "110863us:INT", 110'863'000, SIGINT },
    { "2.0005ms:HUP", 2'000'500, SIGHUP },
  };
  for (const Case& c : cases) {
    vars = { { "TAVISRO_TEST_SIGNAL", c.value } };
    std::string error;
    ASSERT_TRUE(read(error)) << error;
    EXPECT_EQ(setup.machine.test_signal, c.signal) << c.value;
    // The time is checked only when a signal is set.
    if (c.signal != 0) {
      EXPECT_EQ(setup.machine.test_signal_at, c.at) << c.value;
    }
  }
}

TEST_F(SetupFromEnvironment, BadValuesNameTheVariableAndWhatIsAccepted)
{
  struct Case
  {
    const char* variable;
    const char* value;
    const char* message;
  };
  // Each message is matched as a prefix of the error, so several cases give only its start. The
  // cases show the limits: CPU_NS must be a positive whole number, SILENCE must be whole seconds
  // from 0 to 86400, COM3_IRQ takes 5 or 10, COM4_IRQ takes 2 or 11, and key times above a day, or
  // too large to read, are refused.
  const Case cases[] = {
    { "TAVISRO_CLOCK", "fast", "TAVISRO_CLOCK=fast: accepted are virtual (the default) and real" },
    { "TAVISRO_VIDEO", "color", "TAVISRO_VIDEO=color: accepted are colour (the default), colour-nostate, mono" },
    { "TAVISRO_CPU_NS", "0", "TAVISRO_CPU_NS=0: accepted is a whole number of nanoseconds" },
    { "TAVISRO_CPU_NS", "-5", "TAVISRO_CPU_NS=-5: accepted" },
    { "TAVISRO_CPU_NS", "10x", "TAVISRO_CPU_NS=10x: accepted" },
    { "TAVISRO_SILENCE", "30s", "TAVISRO_SILENCE=30s: accepted is a whole number of seconds from 0" },
    { "TAVISRO_SILENCE", "86401", "TAVISRO_SILENCE=86401: accepted" },
    { "TAVISRO_SILENCE", "-1", "TAVISRO_SILENCE=-1: accepted" },
    { "TAVISRO_COM1", "kt8", "TAVISRO_COM1=kt8: accepted is a peer (kt9) with options" },
    { "TAVISRO_COM1", "telnet://box:23",
      "TAVISRO_COM1=telnet://box:23: accepted is a peer (kt9) with options after a colon, a device path, or a host "
      "link (rfc2217://HOST:PORT)" },
    { "TAVISRO_COM2", "kt9:speed=1", "TAVISRO_COM2=kt9:speed=1: unknown option speed=1" },
    { "TAVISRO_COM3_IRQ", "11", "TAVISRO_COM3_IRQ=11: accepted are 5 (the default) and 10" },
    { "TAVISRO_COM4_IRQ", "10", "TAVISRO_COM4_IRQ=10: accepted are 2 (the default) and 11" },
    { "TAVISRO_KEYS", "1.5:ESC", "TAVISRO_KEYS=1.5:ESC: '1.5:ESC' is not TIME:KEY" },
    { "TAVISRO_KEYS", "1s:ESCAPE", "TAVISRO_KEYS=1s:ESCAPE: 'ESCAPE' is not a key" },
    { "TAVISRO_KEYS", "1s:a,", "TAVISRO_KEYS=1s:a,: '' is not TIME:KEY" },
    { "TAVISRO_TRACE", "/nonexistent/dir/trace", "TAVISRO_TRACE=/nonexistent/dir/trace: cannot be created" },
    { "TAVISRO_TRACE", "/", "TAVISRO_TRACE=/: is a directory" },
    { "TAVISRO_VCD", "/nonexistent/dir/lines.vcd", "TAVISRO_VCD=/nonexistent/dir/lines.vcd: cannot be created" },
    { "TAVISRO_VCD", "/", "TAVISRO_VCD=/: is a directory" },
    { "TAVISRO_REPORT", "/nonexistent/dir/run.json", "TAVISRO_REPORT=/nonexistent/dir/run.json: cannot be created" },
    { "TAVISRO_REPORT", "/", "TAVISRO_REPORT=/: is a directory" },
    { "TAVISRO_REPORT", "/dev/null",
      "TAVISRO_REPORT=/dev/null: is not a regular file; a report is written whole by renaming a new file over it" },
    { "TAVISRO_KEYS", "9999999999s:ESC", "TAVISRO_KEYS=9999999999s:ESC: '9999999999s:ESC' is not TIME:KEY" },
    { "TAVISRO_KEYS", "86400.5s:ESC", "TAVISRO_KEYS=86400.5s:ESC: '86400.5s:ESC' is not TIME:KEY" },
    { "TAVISRO_KEYS", "99999999999999999999us:a", "TAVISRO_KEYS=99999999999999999999us:a: '" },
    { "TAVISRO_TEST_SIGNAL", "1s", "TAVISRO_TEST_SIGNAL=1s: a test facility: TIME:SIGNAL" },
    { "TAVISRO_TEST_SIGNAL", "1s:KILL", "TAVISRO_TEST_SIGNAL=1s:KILL: a test facility" },
    { "TAVISRO_TEST_SIGNAL", "soon:TERM", "TAVISRO_TEST_SIGNAL=soon:TERM: a test facility" },
  };
  for (const Case& c : cases) {
    // vars is replaced whole, so each case sets only its one variable.
    vars = { { c.variable, c.value } };
    std::string error;
    EXPECT_FALSE(read(error)) << c.variable << "=" << c.value;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

// A host device runs in real time, so it brings the real clock with it; the
// setting decides, whether or not the device could be opened.
TEST_F(SetupFromEnvironment, AHostDeviceBringsTheRealClock)
{
  struct Case
  {
    std::map<std::string, std::string> vars;
    pc::ClockKind clock;
  };
  // A device path or a host link brings the real clock even when it fails to open. Only kt9 alone
  // keeps the virtual clock, unless TAVISRO_CLOCK says otherwise.
  const Case cases[] = {
    { { { "TAVISRO_COM1", "/dev/ttyUSB0" } }, pc::ClockKind::real_clock },
    { { { "TAVISRO_COM3", "/dev/missing" } }, pc::ClockKind::real_clock },
    { { { "TAVISRO_COM2", "/dev/ttyUSB0" }, { "TAVISRO_CLOCK", "real" } }, pc::ClockKind::real_clock },
    { { { "TAVISRO_COM1", "kt9" }, { "TAVISRO_COM4", "/dev/pts/3" } }, pc::ClockKind::real_clock },
    { { { "TAVISRO_COM2", "rfc2217://box:4001" } }, pc::ClockKind::real_clock },
    { { { "TAVISRO_COM2", "rfc2217://down:1" } }, pc::ClockKind::real_clock },
    { { { "TAVISRO_COM1", "kt9" } }, pc::ClockKind::virtual_clock },
    { { { "TAVISRO_COM1", "kt9" }, { "TAVISRO_CLOCK", "real" } }, pc::ClockKind::real_clock },
    { { { "TAVISRO_COM1", "kt9" }, { "TAVISRO_CLOCK", "virtual" } }, pc::ClockKind::virtual_clock },
  };
  for (const Case& c : cases) {
    vars = c.vars;
    std::string error;
    ASSERT_TRUE(read(error)) << error;
    EXPECT_EQ(setup.machine.clock, c.clock) << ::testing::PrintToString(c.vars);
  }
}

TEST_F(SetupFromEnvironment, TheVirtualClockWithAHostDeviceIsABadSetting)
{
  vars = { { "TAVISRO_COM1", "kt9" }, { "TAVISRO_COM4", "/dev/ttyUSB0" }, { "TAVISRO_CLOCK", "virtual" } };
  std::string error;
  EXPECT_FALSE(read(error));
  // The error starts with the clock setting and also names the port that conflicts with it. The
  // port is not opened.
  EXPECT_EQ(error.rfind("TAVISRO_CLOCK=virtual: ", 0), 0u) << error;
  EXPECT_NE(error.find("TAVISRO_COM4=/dev/ttyUSB0"), std::string::npos) << error;
  EXPECT_TRUE(device_path.empty()) << "the port is not opened for a setting that is refused";

  vars = { { "TAVISRO_COM3", "rfc2217://box:4001" }, { "TAVISRO_CLOCK", "virtual" } };
  // The same error string is reused, and read writes the new message into it.
  EXPECT_FALSE(read(error));
  EXPECT_NE(error.find("TAVISRO_COM3=rfc2217://box:4001"), std::string::npos) << error;
  EXPECT_TRUE(opened_links.empty()) << "the link is not opened for a setting that is refused";
}

// From the moment a host port is opened a signal must not end the process
// outright: the machine ends the run and gives the port back.
TEST_F(SetupFromEnvironment, SignalsAreCaughtOnceAHostPortIsOpen)
{
  vars = { { "TAVISRO_COM2", "/dev/ttyUSB0" } };
  std::string error;
  ASSERT_TRUE(read(error)) << error;
  ASSERT_EQ(device_path, "/dev/ttyUSB0");
  // With a host port open, SIGTERM is caught and held for the machine instead of ending the
  // process, and take_signal returns it.
  std::raise(SIGTERM);
  EXPECT_TRUE(pc::signal_pending());
  EXPECT_EQ(pc::take_signal(), SIGTERM);
}

TEST_F(SetupFromEnvironment, DevicePathWithoutDeviceFactoryIsRejected)
{
  // This registry has no device factory, so a device path is refused with a VARIABLE=value
  // message.
  pc::PeerRegistry empty;
  vars = { { "TAVISRO_COM1", "/dev/ttyS0" } };
  std::string error;
  EXPECT_FALSE(pc::setup_from_environment(
    empty, setup, error, [this](const char* n) { return vars.count(n) ? vars[n].c_str() : nullptr; }, false));
  EXPECT_EQ(error.rfind("TAVISRO_COM1=/dev/ttyS0:", 0), 0u) << error;
}

TEST_F(SetupFromEnvironment, PeersAreWiredIntoTheMachine)
{
  vars = { { "TAVISRO_COM2", "kt9" } };
  std::string error;
  ASSERT_TRUE(read(error)) << error;
  pc::Machine machine(setup.machine);
  pc::wire_peers(machine, setup);
  // machine.peer numbers ports from 1, so peer(2) is COM2, which the set-up held in peers[1].
  EXPECT_NE(machine.peer(2), nullptr);
  EXPECT_EQ(machine.peer(1), nullptr);
}

// The whole environment is read and checked before anything is acquired: a
// bad setting anywhere leaves the trace file as it was, opens no port and
// catches no signal.
TEST_F(SetupFromEnvironment, NothingIsAcquiredUntilEverySettingIsGood)
{
  const std::string trace = ::testing::TempDir() + "setup_trace_kept.txt";
  // The file starts with a trace header and one line, so any truncation or rewrite would show.
  const std::string earlier = std::string(pc::k_trace_header) + "000000001000 in  03FD 60\n";
  std::ofstream(trace, std::ios::binary) << earlier;
  // Adds a kt9 validator that accepts only empty options, so "kt9:image=/nowhere/x" is refused
  // while the set-up is read.
  registry.add(
    "kt9", [](const std::string&, std::string&) { return std::make_unique<pc::ScriptedPeer>(); },
    [](const std::string& options, std::string& error) {
      error = "refused " + options;
      return options.empty();
    });
  // Each bad setting lies in a different place: the video name, the peer options, an IRQ that COM4
  // does not take, or a VCD or report path that is the trace's own.
  const std::map<std::string, std::string> bad_ones[] = {
    { { "TAVISRO_VIDEO", "color" } }, { { "TAVISRO_COM4", "kt9:image=/nowhere/x" } },
    { { "TAVISRO_COM4_IRQ", "3" } },  { { "TAVISRO_VCD", trace } },
    { { "TAVISRO_REPORT", trace } },
  };
  for (const auto& bad : bad_ones) {
    // Every round also sets a good trace path and a good device, so the refusal must come from the
    // bad setting and must stop those too.
    vars = { { "TAVISRO_TRACE", trace }, { "TAVISRO_COM1", "/dev/ttyUSB0" } };
    vars.insert(bad.begin(), bad.end());
    std::string error;
    EXPECT_FALSE(read_only(error)) << ::testing::PrintToString(bad);
    EXPECT_TRUE(device_path.empty()) << "no port is opened";
    // Signals stay uncaught because no host port was opened.
    EXPECT_EQ(setup.signals, nullptr) << "no signal is caught";
    EXPECT_EQ(read_text(trace), earlier) << "the trace file is left as it was";
  }
  std::remove(trace.c_str());
}

TEST_F(SetupFromEnvironment, ATraceOverwritesOnlyATraceOfOurs)
{
  const std::string path = ::testing::TempDir() + "setup_not_a_trace.hex";
  // The content lacks the trace header, so it is refused as a trace target and left unchanged.
  std::ofstream(path, std::ios::binary) << ":0100000041BE\n:00000001FF\n";
  vars = { { "TAVISRO_TRACE", path } };
  std::string error;
  EXPECT_FALSE(read(error));
  EXPECT_EQ(error, "TAVISRO_TRACE=" + path +
                     ": holds something other than a tavisro trace and is not overwritten; accepted is a new file, an "
                     "empty one, the trace of an earlier run, a FIFO or a device");
  EXPECT_EQ(read_text(path), ":0100000041BE\n:00000001FF\n");

  // Once it is a trace of ours, the next run may overwrite it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << pc::k_trace_header << "old lines\n";
  ASSERT_TRUE(read_only(error)) << error;
  // read_only only inspects the file. open_setup is what empties it down to the header.
  EXPECT_NE(read_text(path), pc::k_trace_header) << "only looked at while the set-up is read";
  ASSERT_TRUE(pc::open_setup(setup, error)) << error;
  EXPECT_EQ(read_text(path), pc::k_trace_header) << "emptied, with its header";
  // Drops the opened set-up before the file is removed.
  setup = pc::PcSetup{};
  std::remove(path.c_str());
}

TEST_F(SetupFromEnvironment, KeysUpToADay)
{
  // 86400s, exactly a day, is accepted, and so is a fractional microsecond count.
  vars = { { "TAVISRO_KEYS", "86400s:ESC,86399.999999us:a" } };
  std::string error;
  ASSERT_TRUE(read(error)) << error;
  ASSERT_EQ(setup.machine.keys.size(), 2u);
  EXPECT_EQ(setup.machine.keys[0].at, 86'400 * pc::k_second);
}

} // namespace
