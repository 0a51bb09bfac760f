// kt9sim: the simulated KT9 loader on a pseudo-terminal, in real time, for
// rehearsing Tavisro's host-serial path without a device.
//
//   kt9sim [OPTION...] [--link PATH]
//
// OPTIONs are the loader's options (kt9_options.h), as separate arguments or
// joined by commas. The slave's path is printed on standard output as one
// line. SIGINT or SIGTERM ends the program after the image and log are written.
#include "kt9/kt9_loader.h"
#include "kt9/kt9_options.h"
#include "kt9/pty_link.h"
#include "kt9/realtime_scheduler.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void
on_stop_signal(int /*signal*/)
{
  g_stop = 1;
}

// A symlink to the slave for as long as the program runs.
class SlaveLink
{
public:
  SlaveLink() = default;
  SlaveLink(const SlaveLink&) = delete;
  SlaveLink& operator=(const SlaveLink&) = delete;
  ~SlaveLink()
  {
    if (!m_path.empty()) {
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
    return true;
  }

private:
  std::string m_path;
};

void
usage()
{
  std::fprintf(stderr, "usage: kt9sim [rate=N|none] [turnaround=D] [reply=E@N] [reply=b@N] [noise=W[:C]]\n"
                       "              [flood=W[:C]] [extra=W] [stall=N] [load=whole|zero|split[:D]|late[:C]]\n"
                       "              [image=PATH] [log=PATH] [--link PATH]\n");
}

// Ends poll() waits at SIGINT and SIGTERM only, never between a check of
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
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  if (sigprocmask(SIG_BLOCK, &blocked, &wait_mask) != 0 || sigaction(SIGINT, &action, nullptr) != 0 ||
      sigaction(SIGTERM, &action, nullptr) != 0) {
    return false;
  }
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGTERM);
  return true;
}

int
run(kt9::PtyLink& link, kt9::Kt9Loader& loader, kt9::RealtimeScheduler& scheduler, const sigset_t& wait_mask)
{
  std::uint8_t buffer[4096];
  while (g_stop == 0) {
    scheduler.run_due();
    link.flush(); // what fell due together goes out in one write
    const auto wait = scheduler.time_to_next();
    timespec timeout{};
    if (wait) {
      timeout.tv_sec = static_cast<std::time_t>(*wait / pc::k_second);
      timeout.tv_nsec = static_cast<long>(*wait % pc::k_second);
    }
    pollfd master{ link.master_fd(), POLLIN, 0 };
    const int ready = ::ppoll(&master, 1, wait ? &timeout : nullptr, &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::fprintf(stderr, "kt9sim: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if (ready == 0 || (master.revents & POLLIN) == 0) {
      if ((master.revents & (POLLERR | POLLNVAL)) != 0) {
        std::fprintf(stderr, "kt9sim: the pseudo-terminal failed\n");
        return 1;
      }
      continue;
    }
    const long got = link.read_from_tool(buffer, sizeof buffer);
    if (got < 0) {
      std::fprintf(stderr, "kt9sim: read: %s\n", std::strerror(errno));
      return 1;
    }
    // The tool may have changed the rate since the last read.
    const pc::LineFormat format = link.slave_format();
    for (long i = 0; i < got; ++i) {
      loader.on_transmit(pc::LineByte{ buffer[i], format });
    }
  }
  return 0;
}

} // namespace

int
main(int argc, char** argv)
{
  std::string option_text;
  std::string link_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--link" && i + 1 < argc) {
      link_path = argv[++i];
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

  kt9::Kt9Options options;
  std::string error;
  if (!kt9::parse_kt9_options(option_text, options, error)) {
    std::fprintf(stderr, "kt9sim: %s\n", error.c_str());
    return 2;
  }

  sigset_t wait_mask;
  if (!install_signals(wait_mask)) {
    std::fprintf(stderr, "kt9sim: signals: %s\n", std::strerror(errno));
    return 1;
  }
  auto link = kt9::PtyLink::open(options.home_rate.value_or(kt9::k_default_home_rate), error);
  if (!link) {
    std::fprintf(stderr, "kt9sim: %s\n", error.c_str());
    return 1;
  }
  SlaveLink slave_link;
  if (!link_path.empty() && !slave_link.make(link_path, link->slave_path())) {
    return 1;
  }

  kt9::RealtimeScheduler scheduler;
  kt9::Kt9Loader loader(std::move(options));
  loader.attach(*link, scheduler);
  std::printf("%s\n", link->slave_path().c_str());
  std::fflush(stdout);

  const int status = run(*link, loader, scheduler, wait_mask);
  link->flush();
  loader.shutdown();
  if (link->lost_bytes() != 0) {
    std::fprintf(stderr, "kt9sim: %llu bytes lost while the tool did not read\n",
                 static_cast<unsigned long long>(link->lost_bytes()));
  }
  return status;
}
