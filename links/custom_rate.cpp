#include "links/custom_rate.h"

#include "host/system_call.h"

// The kernel's own definitions; <termios.h> must stay out of this file.
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace links {

static_assert(sizeof(termios2) <= sizeof(KernelLineSettings::bytes));
static_assert(alignof(termios2) <= alignof(KernelLineSettings));

namespace {

int
get(SerialSystem& system, int fd, termios2& settings)
{
  return host::sys([&] { return system.ioctl(fd, TCGETS2, &settings); }).error;
}

int
set(SerialSystem& system, int fd, termios2 settings)
{
  return host::sys([&] { return system.ioctl(fd, TCSETS2, &settings); }).error;
}

} // namespace

int
save_line_settings(int fd, KernelLineSettings& out, SerialSystem& system)
{
  termios2 settings{};
  if (const int error = get(system, fd, settings); error != 0) {
    return error;
  }
  out = KernelLineSettings{};
  std::memcpy(out.bytes.data(), &settings, sizeof settings);
  return 0;
}

int
restore_line_settings(int fd, const KernelLineSettings& saved, SerialSystem& system)
{
  termios2 settings{};
  std::memcpy(&settings, saved.bytes.data(), sizeof settings);
  return set(system, fd, settings);
}

int
set_exact_rate(int fd, std::uint32_t rate, SerialSystem& system)
{
  if (rate == 0) {
    return EINVAL; // speed 0 would mean hang-up, never a rate
  }
  termios2 settings{};
  if (const int error = get(system, fd, settings); error != 0) {
    return error;
  }
  // Output rate in CBAUD, input rate in CIBAUD: both given as numbers.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
  settings.c_ispeed = rate;
  settings.c_ospeed = rate;
  return set(system, fd, settings);
}

int
read_rates(int fd, LineRates& rates, SerialSystem& system)
{
  termios2 settings{};
  if (const int error = get(system, fd, settings); error != 0) {
    return error;
  }
  rates = { settings.c_ispeed, settings.c_ospeed };
  return 0;
}

} // namespace links
