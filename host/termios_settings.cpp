#include "host/termios_settings.h"

#include <array>

namespace host {

namespace {

struct StandardSpeed
{
  std::uint32_t rate;
  speed_t constant;
};

constexpr std::array k_standard_speeds{
  StandardSpeed{ 50, B50 },
  StandardSpeed{ 75, B75 },
  StandardSpeed{ 110, B110 },
  StandardSpeed{ 134, B134 },
  StandardSpeed{ 150, B150 },
  StandardSpeed{ 200, B200 },
  StandardSpeed{ 300, B300 },
  StandardSpeed{ 600, B600 },
  StandardSpeed{ 1'200, B1200 },
  StandardSpeed{ 1'800, B1800 },
  StandardSpeed{ 2'400, B2400 },
  StandardSpeed{ 4'800, B4800 },
  StandardSpeed{ 9'600, B9600 },
  StandardSpeed{ 19'200, B19200 },
  StandardSpeed{ 38'400, B38400 },
  StandardSpeed{ 57'600, B57600 },
  StandardSpeed{ 115'200, B115200 },
  StandardSpeed{ 230'400, B230400 },
  StandardSpeed{ 460'800, B460800 },
  StandardSpeed{ 500'000, B500000 },
  StandardSpeed{ 576'000, B576000 },
  StandardSpeed{ 921'600, B921600 },
  StandardSpeed{ 1'000'000, B1000000 },
  StandardSpeed{ 1'152'000, B1152000 },
  StandardSpeed{ 1'500'000, B1500000 },
  StandardSpeed{ 2'000'000, B2000000 },
  StandardSpeed{ 2'500'000, B2500000 },
  StandardSpeed{ 3'000'000, B3000000 },
  StandardSpeed{ 3'500'000, B3500000 },
  StandardSpeed{ 4'000'000, B4000000 },
};

tcflag_t
size_flag(unsigned data_bits)
{
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

tcflag_t
parity_flags(Parity parity)
{
  switch (parity) {
    case Parity::none:
      return 0;
    case Parity::odd:
      return PARENB | PARODD;
    case Parity::even:
      return PARENB;
    case Parity::mark:
      return PARENB | CMSPAR | PARODD;
    case Parity::space:
      return PARENB | CMSPAR;
  }
  return 0;
}

} // namespace

void
make_raw(termios& t)
{
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                                      IMAXBEL | IUCLC | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= static_cast<tcflag_t>(CREAD | CLOCAL);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  // One byte minimum: on the non-blocking port "nothing yet" is then EAGAIN,
  // and an empty read means hang-up, never both.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

void
set_frame(termios& t, const PortFormat& format)
{
  // CIBAUD cleared: the input rate follows the output rate.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CIBAUD);
  t.c_cflag |= size_flag(format.data_bits) | parity_flags(format.parity);
  if (format.stop_bits == 2) {
    t.c_cflag |= CSTOPB;
  }
}

void
read_frame(const termios& t, PortFormat& format)
{
  switch (t.c_cflag & CSIZE) {
    case CS5:
      format.data_bits = 5;
      break;
    case CS6:
      format.data_bits = 6;
      break;
    case CS7:
      format.data_bits = 7;
      break;
    default:
      format.data_bits = 8;
      break;
  }
  const bool odd = (t.c_cflag & PARODD) != 0;
  if ((t.c_cflag & PARENB) == 0) {
    format.parity = Parity::none;
  } else if ((t.c_cflag & CMSPAR) != 0) {
    format.parity = odd ? Parity::mark : Parity::space;
  } else {
    format.parity = odd ? Parity::odd : Parity::even;
  }
  format.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2u : 1u;
}

std::optional<speed_t>
standard_speed(std::uint32_t rate)
{
  for (const StandardSpeed& speed : k_standard_speeds) {
    if (speed.rate == rate) {
      return speed.constant;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t>
standard_rate(speed_t speed)
{
  for (const StandardSpeed& entry : k_standard_speeds) {
    if (entry.constant == speed) {
      return entry.rate;
    }
  }
  return std::nullopt;
}

} // namespace host
