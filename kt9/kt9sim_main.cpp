// kt9sim: the simulated KT9 loader on a pseudo-terminal, in real time, for
// rehearsing Tavisro's host-serial path without a device; or as a TCP server
// on a loopback port, for an emulator's null-modem serial port.
//
//   kt9sim [OPTION...] [--link PATH]
//   kt9sim [OPTION...] --devices N
//   kt9sim [OPTION...] --tcp HOST:PORT
//
// OPTIONs are the loader's options (kt9_options.h), as separate arguments or
// joined by commas. The slave's path (or the address served, with the port
// actually bound) is printed on standard output as one line; with --devices,
// N devices on N pseudo-terminals are served by one thread, one slave's path
// per line. SIGINT or
// SIGTERM ends the program after the image and log are written (status 0);
// so does every other signal that would end it (status 128 + the signal).
#include "host/ending_signals.h"
#include "kt9/kt9_loader.h"
#include "kt9/kt9_options.h"
#include "kt9/pty_link.h"
#include "kt9/realtime_scheduler.h"
#include "kt9/tcp_link.h"
#include "pc/standard_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0; // the signal that ends the program

void
on_stop_signal(int signal)
{
  g_stop = signal;
}

// Every signal that would end the program by default: it ends cleanly
// instead, its image and log written. SIGPIPE is ignored instead (standard
// output only tells the slave's path).
std::vector<int>
stop_signals()
{
  std::vector<int> numbers = host::ending_signals();
  std::erase(numbers, SIGPIPE);
  return numbers;
}

// A symlink to the slave for as long as the program runs.
class SlaveLink
{
public:
  SlaveLink() = default;
  SlaveLink(const SlaveLink&) = delete;
  SlaveLink& operator=(const SlaveLink&) = delete;
  // Removes the link only while it still points at our slave: another
  // kt9sim may have taken the name over since.
  ~SlaveLink()
  {
    if (!m_path.empty() && points_at(m_path, m_target)) {
      ::unlink(m_path.c_str());
    }
  }

  // Replaces an existing symlink at `path`, never another kind of file.
  bool make(const std::string& path, const std::string& target)
  {
    char old_target[1];
    if (::readlink(path.c_str(), old_target, sizeof old_target) >= 0) {
      ::unlink(path.c_str());
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "kt9sim: cannot make link %s: %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    m_path = path;
    m_target = target;
    return true;
  }

private:
  static bool points_at(const std::string& path, const std::string& target)
  {
    std::string held(target.size() + 1, '\0');
    const ssize_t size = ::readlink(path.c_str(), held.data(), held.size());
    return size >= 0 && static_cast<std::size_t>(size) == target.size() && held.compare(0, target.size(), target) == 0;
  }

  std::string m_path;
  std::string m_target;
};

void
usage()
{
  std::fprintf(stderr, "usage: kt9sim [rate=N|none] [turnaround=D] [reply=E@N] [reply=b@N] [noise=W[:C]]\n"
                       "              [flood=W[:C]] [raw=W:HEX] [extra=W] [stall=N]\n"
                       "              [load=whole|zero|split[:D]|late[:C]] [image=PATH] [log=PATH]\n"
                       "              [--link PATH | --devices N | --tcp HOST:PORT]\n"
                       "  --link PATH      also make PATH a symlink to the pseudo-terminal's slave\n"
                       "  --devices N      N devices (1 to 256) on N pseudo-terminals, one slave per line;\n"
                       "                   each writes its image and log to PATH.1, PATH.2, ...\n"
                       "  --tcp HOST:PORT  serve on a loopback TCP port instead of a pseudo-terminal (port 0:\n"
                       "                   any free one), for an emulator's null-modem serial port; the\n"
                       "                   line carries no rate, so the device answers at the first rate\n"
                       "                   the tool tries\n");
}

// Ends poll() waits at the stop signals only, never between a check of
// g_stop and the wait.
bool
install_signals(sigset_t& wait_mask)
{
  struct sigaction action
  {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int number : stop_signals()) {
    sigaddset(&blocked, number);
  }
  if (sigprocmask(SIG_BLOCK, &blocked, &wait_mask) != 0) {
    return false;
  }
  for (const int number : stop_signals()) {
    if (sigaction(number, &action, nullptr) != 0) {
      return false;
    }
    sigdelset(&wait_mask, number);
  }
  return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

// One simulated device: its end of the cable, its loader, and where its
// hearing of what the tool wrote has got to.
struct Device
{
  std::unique_ptr<kt9::ToolLink> link;
  std::unique_ptr<kt9::Kt9Loader> loader;
  pc::Nanos heard_until = 0; // when the device hears the last byte read so far
  int hearings_waiting = 0;  // bytes scheduled to be heard, in order
};

// Reads what the tool wrote to `device` and has the loader hear it.
// Returns false when the line failed.
bool
hear(Device& device, kt9::RealtimeScheduler& scheduler)
{
  std::uint8_t buffer[4096];
  const long got = device.link->read_from_tool(buffer, sizeof buffer);
  if (got < 0) {
    std::fprintf(stderr, "kt9sim: read: %s\n", std::strerror(errno));
    return false;
  }
  kt9::Kt9Loader& loader = *device.loader;
  // The tool may have changed the rate since the last read. A line that
  // cannot tell it is heard at the device's own setting.
  const std::optional<pc::LineFormat> told = device.link->tool_format();
  if (!told) {
    for (long i = 0; i < got; ++i) {
      loader.on_transmit(pc::LineByte{ buffer[i], loader.format() });
    }
    return true;
  }
  // A line brings a write one byte per character time: the device hears
  // a frame's last byte when its stop bit would end, not when the write
  // arrived here in one piece, and cannot answer any sooner.
  // Nothing the device does on hearing a byte shows before later events
  // of its own, so a byte is taken at once as of when it is heard, unless
  // something else is due before then: one wake-up per write, not per byte.
  const pc::Nanos spacing = pc::char_time(*told);
  for (long i = 0; i < got; ++i) {
    device.heard_until = std::max(scheduler.now(), device.heard_until) + spacing;
    const pc::LineByte byte{ buffer[i], *told };
    if (device.hearings_waiting == 0 && scheduler.next_due() > device.heard_until) {
      scheduler.run_as_of(device.heard_until, [&loader, byte] { loader.on_transmit(byte); });
      continue;
    }
    ++device.hearings_waiting;
    int& waiting = device.hearings_waiting;
    scheduler.schedule_at(device.heard_until, [&loader, &waiting, byte] {
      --waiting;
      loader.on_transmit(byte);
    });
  }
  return true;
}

// Serves every device from one thread: one wait for all their lines and
// events, so devices whose moments fall together wake the program once.
int
run(std::vector<std::unique_ptr<Device>>& devices, kt9::RealtimeScheduler& scheduler, const sigset_t& wait_mask)
{
  std::vector<pollfd> lines(devices.size());
  while (g_stop == 0) {
    scheduler.run_due();
    for (auto& device : devices) {
      device->link->flush(); // what fell due together goes out in one write
    }
    const auto wait = scheduler.time_to_next();
    timespec timeout{};
    if (wait) {
      timeout.tv_sec = static_cast<std::time_t>(*wait / pc::k_second);
      timeout.tv_nsec = static_cast<long>(*wait % pc::k_second);
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
      lines[i] = pollfd{ devices[i]->link->wait_fd(), POLLIN, 0 };
    }
    const int ready = ::ppoll(lines.data(), lines.size(), wait ? &timeout : nullptr, &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) {
        continue; // a stop signal ended the wait, as meant: the loop sees g_stop
      }
      std::fprintf(stderr, "kt9sim: poll: %s\n", std::strerror(errno));
      return 1;
    }
    for (std::size_t i = 0; ready > 0 && i < devices.size(); ++i) {
      if ((lines[i].revents & POLLIN) != 0) {
        if (!hear(*devices[i], scheduler)) {
          return 1;
        }
      } else if ((lines[i].revents & (POLLERR | POLLNVAL)) != 0) {
        std::fprintf(stderr, "kt9sim: the line to the tool failed\n");
        return 1;
      }
    }
  }
  return 0;
}

// The most devices one program serves.
constexpr int k_most_devices = 256;

// `--devices N`: the count, or 0 when it is not a number from 1 to the most.
int
device_count(const std::string& text)
{
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int count = std::stoi(text);
  return count <= k_most_devices ? count : 0;
}

// Device `number`'s own options: with more than one device, each writes its
// image and log to the given path with ".N" added.
kt9::Kt9Options
options_of_device(const kt9::Kt9Options& options, int number, int count)
{
  kt9::Kt9Options own = options;
  if (count > 1) {
    const std::string suffix = "." + std::to_string(number);
    if (!own.image_path.empty()) {
      own.image_path += suffix;
    }
    if (!own.log_path.empty()) {
      own.log_path += suffix;
    }
  }
  return own;
}

} // namespace

int
main(int argc, char** argv)
{
  // Before anything is opened: the pseudo-terminal must never become
  // standard output, where the slave's path is printed.
  if (!pc::ensure_standard_descriptors()) {
    return 1;
  }
  std::string option_text;
  std::string link_path;
  std::string tcp_address;
  int count = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--link" && i + 1 < argc) {
      link_path = argv[++i];
    } else if (arg == "--tcp" && i + 1 < argc) {
      tcp_address = argv[++i];
    } else if (arg == "--devices" && i + 1 < argc) {
      count = device_count(argv[++i]);
      if (count == 0) {
        std::fprintf(stderr, "kt9sim: --devices takes a number from 1 to %d, not '%s'\n", k_most_devices, argv[i]);
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "kt9sim: unknown argument '%s'\n", arg.c_str());
      usage();
      return 2;
    } else {
      option_text += option_text.empty() ? "" : ",";
      option_text += arg;
    }
  }

  if (!link_path.empty() && !tcp_address.empty()) {
    std::fprintf(stderr, "kt9sim: --link names a pseudo-terminal's slave; with --tcp there is none\n");
    return 2;
  }
  if (count > 1 && (!link_path.empty() || !tcp_address.empty())) {
    std::fprintf(stderr, "kt9sim: --devices serves pseudo-terminals, without --link or --tcp\n");
    return 2;
  }

  kt9::Kt9Options options;
  std::string error;
  if (!kt9::parse_kt9_options(option_text, options, error) ||
      (!tcp_address.empty() && !kt9::TcpLink::valid_address(tcp_address, error))) {
    std::fprintf(stderr, "kt9sim: %s\n", error.c_str());
    return 2;
  }
  std::vector<kt9::Kt9Options> device_options;
  for (int number = 1; number <= count; ++number) {
    device_options.push_back(options_of_device(options, number, count));
    if (!kt9::check_kt9_outputs(device_options.back(), error)) {
      std::fprintf(stderr, "kt9sim: %s\n", error.c_str());
      return 2;
    }
  }

  sigset_t wait_mask;
  if (!install_signals(wait_mask)) {
    std::fprintf(stderr, "kt9sim: signals: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::string> served;
  for (int number = 1; number <= count; ++number) {
    auto device = std::make_unique<Device>();
    if (!tcp_address.empty()) {
      auto tcp = kt9::TcpLink::listen(tcp_address, error);
      if (tcp) {
        served.push_back(tcp->address());
        device->link = std::move(tcp);
      }
    } else {
      auto pty = kt9::PtyLink::open(options.home_rate.value_or(kt9::k_default_home_rate), error);
      if (pty) {
        served.push_back(pty->slave_path());
        device->link = std::move(pty);
      }
    }
    if (!device->link) {
      std::fprintf(stderr, "kt9sim: %s\n", error.c_str());
      return 1;
    }
    devices.push_back(std::move(device));
  }
  SlaveLink slave_link;
  if (!link_path.empty() && !slave_link.make(link_path, served.front())) {
    return 1;
  }

  kt9::RealtimeScheduler scheduler;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    devices[i]->loader = std::make_unique<kt9::Kt9Loader>(std::move(device_options[i]));
    devices[i]->loader->attach(*devices[i]->link, scheduler);
    std::printf("%s\n", served[i].c_str());
  }
  std::fflush(stdout);

  int status = run(devices, scheduler, wait_mask);
  if (status == 0 && g_stop != SIGINT && g_stop != SIGTERM) {
    status = 128 + g_stop;
  }
  for (auto& device : devices) {
    device->link->flush();
    device->loader->shutdown();
    if (device->link->lost_bytes() != 0) {
      std::fprintf(stderr, "kt9sim: %llu bytes lost while the tool did not read\n",
                   static_cast<unsigned long long>(device->link->lost_bytes()));
    }
  }
  return status;
}
