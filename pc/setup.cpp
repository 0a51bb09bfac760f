/*
 * Turns the TAVISRO_ environment variables into a PcSetup in three steps that must run in order.
 * read_setup checks every setting and resolves each COM port's wiring without opening anything.
 * open_setup then opens the trace and waveform files and makes the peers, and wire_peers hands
 * peers, files and the report setup to the Machine. PeerRegistry maps peer names to factories and
 * optional checks, and URL-style schemes to host links, for read_setup to consult. Each failure
 * becomes one message naming the variable and its value, built by bad().
 */
#include "pc/setup.h"

#include "pc/host_key_decoder.h"
#include "pc/output_files.h"
#include "pc/run_report.h"
#include "pc/trace.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// Upper bound for TAVISRO_CPU_NS: one k_second per machine call.
constexpr Nanos k_max_call_cost = k_second;
// Upper bound for TAVISRO_SILENCE, in seconds (one day).
constexpr long long k_max_silence_seconds = 86'400;
// Timed keys come within a day of power-on.
constexpr Nanos k_max_key_time = 86'400 * k_second;

std::string
lower(std::string text)
{
  // Going through unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
  // values.
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string
value_of(const Environment& environment, const char* name)
{
  // An unset variable reads as an empty string, so unset and empty are treated alike everywhere
  // below.
  const char* value = environment(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool
bad(std::string& error, const std::string& name, const std::string& value, const std::string& accepted)
{
  // Always returns false so callers can write return bad(...); the message reads NAME=VALUE:
  // followed by what is accepted.
  error = name + "=" + value + ": " + accepted;
  return false;
}

struct NamedKey
{
  const char* name;
  std::uint16_t code;
};

// Names are matched after lower-casing, so ESC, Esc and esc are one key; an extended key is
// k_extended_key plus the key's scan code.
constexpr std::array<NamedKey, 21> k_named_keys{ {
  { "esc", 27 },
  { "enter", 13 },
  { "tab", 9 },
  { "bs", 8 },
  { "space", 32 },
  { "comma", ',' },
  { "up", k_extended_key + scan::up },
  { "down", k_extended_key + scan::down },
  { "left", k_extended_key + scan::left },
  { "right", k_extended_key + scan::right },
  { "home", k_extended_key + scan::home },
  { "end", k_extended_key + scan::end },
  { "pgup", k_extended_key + scan::page_up },
  { "pgdn", k_extended_key + scan::page_down },
  { "ins", k_extended_key + scan::insert },
  { "del", k_extended_key + scan::del },
  { "f11", k_extended_key + scan::f11 },
  { "f12", k_extended_key + scan::f12 },
  { "f10", k_extended_key + scan::f10 },
  { "f1", k_extended_key + scan::f1 }, // F2..F9 are worked out below
  { "ctrl-c", 3 },
} };

bool
parse_key(const std::string& text, std::uint16_t& code)
{
  // A single character is its own code with its case kept, so "a" and "A" differ; a NUL byte is
  // refused.
  if (text.size() == 1) {
    code = static_cast<unsigned char>(text[0]);
    return code != 0;
  }
  const std::string name = lower(text);
  // F1..F9 are scan::f1 plus the digit's offset, e.g. "F3" gives k_extended_key + scan::f1 + 2;
  // F10..F12 come from the table.
  if (name.size() == 2 && name[0] == 'f' && name[1] >= '1' && name[1] <= '9') {
    code = static_cast<std::uint16_t>(k_extended_key + scan::f1 + (name[1] - '1'));
    return true;
  }
  for (const NamedKey& k : k_named_keys) {
    if (name == k.name) {
      code = k.code;
      return true;
    }
  }
  return false;
}

// "1.5s", "300ms", "250us": a decimal number and a unit, at most a day.
bool
parse_time(const std::string& text, Nanos& at)
{
  std::size_t i = 0;
  Nanos whole = 0;
  Nanos fraction = 0;
  Nanos fraction_scale = 1;
  bool digits = false;
  // The check before each digit stops the whole part once it passes a day's worth of units, before
  // whole * 10 could overflow.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
    if (whole > k_max_key_time) {
      return false;
    }
    whole = whole * 10 + (text[i] - '0');
    digits = true;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
      // Digits past the ninth are read but dropped, since fraction_scale stops growing at 10^9.
      if (fraction_scale < 1'000'000'000) {
        fraction = fraction * 10 + (text[i] - '0');
        fraction_scale *= 10;
      }
      digits = true;
      ++i;
    }
  }
  // The unit is the entire rest of the text and must be exactly s, ms or us, so "1.5 s", "1.5S"
  // and a bare number all fail.
  const std::string unit = text.substr(i);
  Nanos scale = 0;
  if (unit == "s") {
    scale = k_second;
  } else if (unit == "ms") {
    scale = k_millisecond;
  } else if (unit == "us") {
    scale = k_microsecond;
  }
  // Compared before multiplying, so no value can overflow.
  if (!digits || scale == 0 || whole > k_max_key_time / scale) {
    return false;
  }
  // Example: "1.5s" has whole 1, fraction 5 and fraction_scale 10, so at = k_second + 5 * k_second
  // / 10. ".5s" and "5.s" are accepted; a lone "." has no digits and fails.
  at = whole * scale + fraction * scale / fraction_scale;
  return at <= k_max_key_time;
}

// "1.5s:TERM": when the PC's clock reaches the time, it raises the signal itself.
bool
parse_test_signal(const std::string& text, MachineSetup& m)
{
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || !parse_time(text.substr(0, colon), m.test_signal_at)) {
    return false;
  }
  const std::string name = text.substr(colon + 1);
  // The name after the colon must be exactly INT, TERM or HUP in capitals; anything else leaves 0
  // and fails.
  m.test_signal = name == "INT" ? SIGINT : name == "TERM" ? SIGTERM : name == "HUP" ? SIGHUP : 0;
  return m.test_signal != 0;
}

} // namespace

void
PeerRegistry::add(const std::string& name, PeerFactory factory, PeerCheck check)
{
  // Adding a name again replaces its factory; an empty check erases any earlier one so it cannot
  // apply to the new factory.
  m_factories[name] = std::move(factory);
  if (check) {
    m_checks[name] = std::move(check);
  } else {
    m_checks.erase(name);
  }
}

const PeerCheck*
PeerRegistry::find_check(const std::string& name) const
{
  const auto found = m_checks.find(name);
  return found == m_checks.end() ? nullptr : &found->second;
}

const PeerFactory*
PeerRegistry::find(const std::string& name) const
{
  const auto found = m_factories.find(name);
  return found == m_factories.end() ? nullptr : &found->second;
}

void
PeerRegistry::add_host_link(const std::string& scheme, HostLink link)
{
  m_host_links[scheme] = std::move(link);
}

const PeerRegistry::HostLink*
PeerRegistry::find_host_link(const std::string& value) const
{
  // The scheme is the text before the first "://"; a value without one, including an empty value,
  // matches no host link.
  const std::size_t end = value.find("://");
  const auto found = end == std::string::npos ? m_host_links.end() : m_host_links.find(value.substr(0, end));
  return found == m_host_links.end() ? nullptr : &found->second;
}

std::string
PeerRegistry::host_link_forms() const
{
  std::string all;
  // Forms joined with commas in the map's iteration order, for use in error messages.
  for (const auto& [scheme, link] : m_host_links) {
    all += all.empty() ? "" : ", ";
    all += link.form;
  }
  return all;
}

std::string
PeerRegistry::names() const
{
  std::string all;
  for (const auto& [name, factory] : m_factories) {
    all += all.empty() ? "" : ", ";
    all += name;
  }
  return all;
}

const char*
process_environment(const char* name)
{
  return std::getenv(name);
}

bool
parse_scripted_keys(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error)
{
  std::size_t start = 0;
  // Splits at every comma, and <= makes the text after the last comma an entry too, so a trailing
  // comma yields an empty entry that fails; a comma key must be written COMMA.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string entry = text.substr(start, end - start);
    const std::size_t colon = entry.find(':');
    ScriptedKey key;
    // The time comes before the first colon and the key after it, so "2s::" presses ':'.
    if (colon == std::string::npos || !parse_time(entry.substr(0, colon), key.at)) {
      error = "'" + entry + "' is not TIME:KEY with a time such as 1.5s, 300ms or 250us, at most 86400s";
      return false;
    }
    // A named string, not a temporary: g++ 12 at -O3 sees a false overlap in "..." + std::string&&.
    const std::string key_name = entry.substr(colon + 1);
    if (!parse_key(key_name, key.code)) {
      error = "'" + key_name +
              "' is not a key; use one character or ESC, ENTER, TAB, BS, SPACE, COMMA, F1..F12, UP, DOWN, LEFT, "
              "RIGHT, HOME, END, PGUP, PGDN, INS, DEL";
      return false;
    }
    // Entries are appended as they parse; after a failure the entries already parsed stay in keys.
    keys.push_back(key);
    start = end + 1;
  }
  return true;
}

bool
read_setup(const PeerRegistry& registry, PcSetup& out, std::string& error, const Environment& environment,
           bool stdin_is_terminal)
{
  MachineSetup& m = out.machine;
  // Starts from a default MachineSetup so nothing from an earlier call survives; a terminal on
  // standard input turns on the host keyboard.
  m = MachineSetup{};
  m.host_keyboard = stdin_is_terminal;

  // A malformed host link is a bad setting, found before anything is opened.
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "TAVISRO_COM" + std::to_string(n);
    const std::string value = value_of(environment, name.c_str());
    // Only values with a registered scheme are checked here; device paths and peer names are
    // checked later in the wiring loop.
    if (const PeerRegistry::HostLink* link = registry.find_host_link(value); link != nullptr) {
      if (std::string why; !link->check(value, why)) {
        return bad(error, name, value, why);
      }
    }
  }

  // A host device runs in real time whatever the PC's clock says, so it
  // brings the real clock; the virtual one against it would be nonsense.
  std::string host_device;
  // The first port wired to a host device (a path starting with '/' or a host link) decides the
  // default clock and is named in the clock error.
  for (int n = 1; n <= 4 && host_device.empty(); ++n) {
    const std::string name = "TAVISRO_COM" + std::to_string(n);
    if (const std::string value = value_of(environment, name.c_str());
        !value.empty() && (value[0] == '/' || registry.find_host_link(value) != nullptr)) {
      host_device = name + "=" + value;
    }
  }
  const std::string clock = value_of(environment, "TAVISRO_CLOCK");
  // Unset gives virtual unless a host device is wired; "virtual" together with a host device is
  // refused, while "real" is always accepted.
  if (clock.empty()) {
    m.clock = host_device.empty() ? ClockKind::virtual_clock : ClockKind::real_clock;
  } else if (clock == "virtual" && host_device.empty()) {
    m.clock = ClockKind::virtual_clock;
  } else if (clock == "virtual") {
    return bad(error, "TAVISRO_CLOCK", clock,
               "a host device (" + host_device + ") runs in real time; accepted with it is real, or leave it unset");
  } else if (clock == "real") {
    m.clock = ClockKind::real_clock;
  } else {
    return bad(error, "TAVISRO_CLOCK", clock,
               "accepted are virtual (the default) and real (the default with a host device)");
  }

  const std::string cpu = value_of(environment, "TAVISRO_CPU_NS");
  if (!cpu.empty()) {
    char* end = nullptr;
    errno = 0;
    const long long ns = std::strtoll(cpu.c_str(), &end, 10);
    // strtoll alone would accept leading spaces and a sign, so a leading digit is required, which
    // refuses " 5", "+5" and "-5"; errno catches values out of range, and ns < 1 refuses 0.
    if (errno != 0 || *end != '\0' || !std::isdigit(static_cast<unsigned char>(cpu[0])) || ns < 1 ||
        ns > k_max_call_cost) {
      return bad(error, "TAVISRO_CPU_NS", cpu,
                 "accepted is a whole number of nanoseconds per machine call from 1 to 1000000000");
    }
    m.call_cost = ns;
  }

  const std::string silence = value_of(environment, "TAVISRO_SILENCE");
  if (!silence.empty()) {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(silence.c_str(), &end, 10);
    // The same checks as TAVISRO_CPU_NS, except that 0 is allowed; the leading digit already rules
    // out negative values.
    if (errno != 0 || *end != '\0' || !std::isdigit(static_cast<unsigned char>(silence[0])) ||
        seconds > k_max_silence_seconds) {
      return bad(error, "TAVISRO_SILENCE", silence,
                 "accepted is a whole number of seconds from 0 (wait for ever) to 86400");
    }
    // Stored in Nanos: 30 becomes 30 * k_second.
    m.silence_limit = seconds * k_second;
  }

  const std::string video = value_of(environment, "TAVISRO_VIDEO");
  // Unset picks colour, the same as writing colour.
  if (video.empty() || video == "colour") {
    m.video = VideoAdapter::colour;
  } else if (video == "colour-nostate") {
    m.video = VideoAdapter::colour_no_state;
  } else if (video == "mono") {
    m.video = VideoAdapter::mono;
  } else if (video == "mono-nostate") {
    m.video = VideoAdapter::mono_no_state;
  } else {
    return bad(error, "TAVISRO_VIDEO", video, "accepted are colour (the default), colour-nostate, mono, mono-nostate");
  }

  const std::string keys = value_of(environment, "TAVISRO_KEYS");
  if (!keys.empty()) {
    std::string why;
    // A bad entry's reason is wrapped with the variable and its whole value.
    if (!parse_scripted_keys(keys, m.keys, why)) {
      return bad(error, "TAVISRO_KEYS", keys, why);
    }
  }

  const std::string test_signal = value_of(environment, "TAVISRO_TEST_SIGNAL");
  if (!test_signal.empty() && !parse_test_signal(test_signal, m)) {
    return bad(error, "TAVISRO_TEST_SIGNAL", test_signal,
               "a test facility: TIME:SIGNAL, a time such as 1.5s, 300ms or 250us and one of INT, TERM, HUP");
  }

  // Only looked at here: the file is opened once every setting is known good.
  out.trace_path = value_of(environment, "TAVISRO_TRACE");
  if (std::string why; !out.trace_path.empty() && !check_trace_path(out.trace_path, why)) {
    return bad(error, "TAVISRO_TRACE", out.trace_path,
               why + "; accepted is a new file, an empty one, the trace of an earlier run, a FIFO or a device");
  }

  out.vcd_path = value_of(environment, "TAVISRO_VCD");
  // The output paths are only checked here: open_setup opens the trace and waveform files, and the
  // report path travels on through wire_peers.
  if (std::string why; !out.vcd_path.empty() && !check_owned_path(out.vcd_path, k_vcd_file, why)) {
    return bad(error, "TAVISRO_VCD", out.vcd_path,
               why + "; accepted is a new file, an empty one, the waveform of an earlier run, a FIFO or a device");
  }
  out.report_path = value_of(environment, "TAVISRO_REPORT");
  if (std::string why; !out.report_path.empty() && !check_report_path(out.report_path, why)) {
    return bad(error, "TAVISRO_REPORT", out.report_path,
               why + "; accepted is a new file in a directory that may be written, an empty file or the report of "
                     "an earlier run");
  }
  // One file cannot be two of them.
  const std::pair<const char*, const std::string*> outputs[] = { { "TAVISRO_TRACE", &out.trace_path },
                                                                 { "TAVISRO_VCD", &out.vcd_path },
                                                                 { "TAVISRO_REPORT", &out.report_path } };
  // Each pair is compared once (k < i) and empty paths are skipped; with TAVISRO_TRACE and
  // TAVISRO_REPORT on one file, the error names TAVISRO_REPORT as also TAVISRO_TRACE.
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t k = 0; k < i; ++k) {
      if (!outputs[i].second->empty() && !outputs[k].second->empty() &&
          same_file(*outputs[i].second, *outputs[k].second)) {
        return bad(error, outputs[i].first, *outputs[i].second, std::string("is also ") + outputs[k].first);
      }
    }
  }

  const std::string links = registry.host_link_forms();
  for (int n = 1; n <= 4; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    PortWiring& wiring = out.wiring[i];
    wiring = PortWiring{};
    wiring.variable = "TAVISRO_COM" + std::to_string(n);
    wiring.value = value_of(environment, wiring.variable.c_str());
    // Each port is reset first, so an unset TAVISRO_COMn leaves an empty ComPortSetup, the same
    // value open_setup gives a port whose host device fails.
    m.com[i] = ComPortSetup{};
    if (wiring.value.empty()) {
      continue;
    }
    // A wired port gets the standard settings for COMn, which the IRQ variables below may change.
    m.com[i] = default_com_port(n);
    const PeerCheck* check = nullptr;
    const PeerRegistry::HostLink* link = registry.find_host_link(wiring.value);
    // Order matters: a path starting with '/' is a host device, then a registered scheme, and only
    // then peer[:options] split at the first colon, so kt9:a:b names peer kt9 with options a:b.
    if (wiring.value[0] == '/') {
      wiring.factory = registry.device_factory();
      wiring.options = wiring.value;
      wiring.host_device = true;
    } else if (link != nullptr) {
      // The link's own check already ran; it opens from the whole value.
      wiring.factory = &link->open;
      wiring.options = wiring.value;
      wiring.host_device = true;
    } else {
      const std::size_t colon = wiring.value.find(':');
      const std::string peer_name = wiring.value.substr(0, colon);
      wiring.options = colon == std::string::npos ? std::string() : wiring.value.substr(colon + 1);
      wiring.factory = registry.find(peer_name);
      check = registry.find_check(peer_name);
    }
    // An unknown peer name, or a registry without a device factory, ends here with the list of
    // what is accepted.
    if (wiring.factory == nullptr) {
      return bad(error, wiring.variable, wiring.value,
                 "accepted is a peer (" + registry.names() + ") with options after a colon, " +
                   (links.empty() ? "or a device path" : "a device path, or a host link (" + links + ")"));
    }
    // Only named peers are checked here, against their options; when the check gives no reason the
    // message falls back to a generic one.
    if (std::string why; check != nullptr && !(*check)(wiring.options, why)) {
      return bad(error, wiring.variable, wiring.value, why.empty() ? "the peer could not be made" : why);
    }
  }

  struct IrqChoice
  {
    const char* variable;
    std::size_t com;
    std::uint8_t alternative;
  };
  // COM3 and COM4 may move to a second IRQ; the value must be exactly the decimal text of the
  // standard IRQ or of the alternative, so "010" is refused.
  for (const IrqChoice& c : { IrqChoice{ "TAVISRO_COM3_IRQ", 2, 10 }, IrqChoice{ "TAVISRO_COM4_IRQ", 3, 11 } }) {
    const std::string value = value_of(environment, c.variable);
    if (value.empty()) {
      continue;
    }
    const std::uint8_t standard = default_com_port(static_cast<int>(c.com + 1)).irq;
    std::uint8_t irq = 0;
    if (value == std::to_string(standard)) {
      irq = standard;
    } else if (value == std::to_string(c.alternative)) {
      irq = c.alternative;
    } else {
      return bad(error, c.variable, value,
                 "accepted are " + std::to_string(standard) + " (the default) and " + std::to_string(c.alternative));
    }
    // The choice is validated even for a port without a card, but it is applied only to a port
    // that has one.
    if (m.com[c.com].base != 0) {
      m.com[c.com].irq = irq;
    }
  }
  return true;
}

bool
open_setup(PcSetup& setup, std::string& error)
{
  // A caller may supply its own SignalCatcher; one is made only when none is there.
  if (!setup.signals) {
    setup.signals = std::make_unique<SignalCatcher>();
  }
  if (!setup.trace_path.empty()) {
    std::string why;
    // setup owns the opened file until wire_peers hands it to the machine.
    setup.trace_file.reset(open_trace_file(setup.trace_path, why));
    if (!setup.trace_file) {
      return bad(error, "TAVISRO_TRACE", setup.trace_path, why);
    }
  }
  if (!setup.vcd_path.empty()) {
    std::string why;
    setup.vcd_file.reset(open_owned_file(setup.vcd_path, k_vcd_file, why));
    if (!setup.vcd_file) {
      return bad(error, "TAVISRO_VCD", setup.vcd_path, why);
    }
  }
  for (std::size_t i = 0; i < setup.wiring.size(); ++i) {
    const PortWiring& wiring = setup.wiring[i];
    // Peers from an earlier open are dropped first, so a port without a factory ends up with none.
    setup.peers[i].reset();
    if (wiring.factory == nullptr) {
      continue;
    }
    std::string why;
    setup.peers[i] = (*wiring.factory)(wiring.options, why);
    if (!setup.peers[i] && wiring.host_device) {
      // A host port that cannot be opened is a port the PC does not have:
      // the tool reports it as missing, the reason goes to the user.
      // A second line, if any, is the usual cure: a line of its own.
      setup.machine.com[i] = ComPortSetup{};
      // Example: a reason "A\nB" on COM1 gives the warning "TAVISRO_COM1: A; COM1 is absent" and a
      // second warning "B".
      const std::string reason = why.empty() ? wiring.value + ": cannot be opened" : why;
      const std::size_t end = reason.find('\n');
      setup.warnings.push_back(wiring.variable + ": " + reason.substr(0, end) + "; COM" + std::to_string(i + 1) +
                               " is absent");
      if (end != std::string::npos) {
        setup.warnings.push_back(reason.substr(end + 1));
      }
      continue;
    }
    // A named peer that cannot be made is an error, not an absent port.
    if (!setup.peers[i]) {
      return bad(error, wiring.variable, wiring.value, why.empty() ? "the peer could not be made" : why);
    }
  }
  return true;
}

bool
setup_from_environment(const PeerRegistry& registry, PcSetup& out, std::string& error, const Environment& environment,
                       bool stdin_is_terminal)
{
  // Nothing is opened unless every setting reads well.
  return read_setup(registry, out, error, environment, stdin_is_terminal) && open_setup(out, error);
}

std::string
unwired_port_hint(const PcSetup& setup, int com, const std::string& command)
{
  // No hint for a port number out of range or for a wired port; otherwise the hint names the
  // variable to set, with `command` placed after the example value.
  if (com < 1 || com > static_cast<int>(setup.wiring.size()) ||
      setup.wiring[static_cast<std::size_t>(com - 1)].factory != nullptr) {
    return {};
  }
  const std::string variable = "TAVISRO_COM" + std::to_string(com);
  return "hint: COM" + std::to_string(com) + " is not wired: set " + variable +
         " to the serial device it stands for, e.g. " + variable + "=/dev/ttyUSB0 " + command +
         " (tavisro --ports lists the host's ports, " + variable + "=kt9 the simulated loader)";
}

void
wire_peers(Machine& machine, PcSetup& setup)
{
  for (std::size_t i = 0; i < setup.peers.size(); ++i) {
    if (setup.peers[i]) {
      // The peers are moved into the machine, so setup.peers is empty afterwards.
      machine.wire(static_cast<int>(i + 1), std::move(setup.peers[i]));
    }
  }
  if (setup.trace_file) {
    // release() passes ownership of the open file to the machine's trace; setup keeps only the
    // path.
    machine.trace().adopt_file(setup.trace_file.release(), setup.trace_path);
  }
  if (setup.vcd_file) {
    machine.set_vcd_file(setup.vcd_file.release(), setup.vcd_path);
  }
  if (!setup.report_path.empty()) {
    ReportSetup report;
    report.path = setup.report_path;
    for (std::size_t i = 0; i < setup.wiring.size(); ++i) {
      // A port whose host device could not be opened has no card: absent.
      report.wired_to[i] = setup.machine.com[i].base != 0 ? setup.wiring[i].value : std::string();
    }
    // The report gets the path, the wiring as written, the tool's arguments and the clock kind.
    report.arguments = setup.tool_arguments;
    report.real_clock = setup.machine.clock == ClockKind::real_clock;
    machine.set_report(report);
  }
}

} // namespace pc
