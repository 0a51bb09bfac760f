#include "kt9/pty_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace kt9 {
namespace {

struct SpeedRate
{
  speed_t speed;
  std::uint32_t rate;
};

constexpr SpeedRate k_speeds[] = {
  { B50, 50 },       { B75, 75 },         { B110, 110 },       { B134, 134 },       { B150, 150 },
  { B200, 200 },     { B300, 300 },       { B600, 600 },       { B1200, 1200 },     { B1800, 1800 },
  { B2400, 2400 },   { B4800, 4800 },     { B9600, 9600 },     { B19200, 19200 },   { B38400, 38400 },
  { B57600, 57600 }, { B115200, 115200 }, { B230400, 230400 }, { B460800, 460800 }, { B921600, 921600 },
};

// A divisor no standard rate has, for rates the PC's UART cannot produce.
constexpr std::uint16_t k_no_divisor = 0xFFFF;

speed_t
speed_of(std::uint32_t rate)
{
  for (const SpeedRate& entry : k_speeds) {
    if (entry.rate == rate) {
      return entry.speed;
    }
  }
  return B9600;
}

std::string
system_error(const char* what)
{
  return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

pc::LineFormat
line_format_of(const termios& settings)
{
  pc::LineFormat format;
  format.divisor = k_no_divisor;
  const speed_t speed = cfgetospeed(&settings);
  for (const SpeedRate& entry : k_speeds) {
    if (entry.speed == speed && entry.rate <= pc::k_uart_clock_rate && pc::k_uart_clock_rate % entry.rate == 0) {
      format.divisor = static_cast<std::uint16_t>(pc::k_uart_clock_rate / entry.rate);
    }
  }
  std::uint8_t frame = 0;
  switch (settings.c_cflag & CSIZE) {
    case CS5:
      frame = 0;
      break;
    case CS6:
      frame = 1;
      break;
    case CS7:
      frame = 2;
      break;
    default:
      frame = 3;
      break;
  }
  if ((settings.c_cflag & CSTOPB) != 0) {
    frame |= 0x04;
  }
  if ((settings.c_cflag & PARENB) != 0) {
    frame |= 0x08;
    if ((settings.c_cflag & PARODD) == 0) {
      frame |= 0x10; // even parity
    }
  }
  format.frame = frame;
  return format;
}

std::unique_ptr<PtyLink>
PtyLink::open(std::uint32_t rate, std::string& error)
{
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = system_error("posix_openpt");
    return nullptr;
  }
  const char* name = nullptr;
  int slave = -1;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    error = system_error("pseudo-terminal");
  } else if ((slave = ::open(name, O_RDWR | O_NOCTTY)) < 0) {
    error = system_error(name);
  } else {
    termios settings{};
    if (tcgetattr(slave, &settings) != 0) {
      error = system_error("tcgetattr");
    } else {
      cfmakeraw(&settings);
      settings.c_cflag |= CLOCAL | CREAD;
      cfsetispeed(&settings, speed_of(rate));
      cfsetospeed(&settings, speed_of(rate));
      if (tcsetattr(slave, TCSANOW, &settings) != 0) {
        error = system_error("tcsetattr");
      } else if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) {
        error = system_error("fcntl");
      } else {
        return std::unique_ptr<PtyLink>(new PtyLink(master, slave, name));
      }
    }
  }
  if (slave >= 0) {
    ::close(slave);
  }
  ::close(master);
  return nullptr;
}

PtyLink::PtyLink(int master, int slave, std::string slave_path)
  : m_master(master)
  , m_slave(slave)
  , m_slave_path(std::move(slave_path))
{
}

PtyLink::~PtyLink()
{
  ::close(m_slave);
  ::close(m_master);
}

pc::LineFormat
PtyLink::slave_format() const
{
  termios settings{};
  if (tcgetattr(m_master, &settings) != 0) {
    return pc::LineFormat{ k_no_divisor, 0x03 };
  }
  return line_format_of(settings);
}

long
PtyLink::read_from_tool(std::uint8_t* buffer, std::size_t size)
{
  for (;;) {
    const ssize_t got = ::read(m_master, buffer, size);
    if (got >= 0) {
      return static_cast<long>(got);
    }
    if (errno == EINTR) {
      continue;
    }
    // EIO cannot come while the slave is held open; EAGAIN means nothing waits.
    return errno == EAGAIN ? 0 : -1;
  }
}

void
PtyLink::deliver(pc::LineByte byte)
{
  m_queued.push_back(byte);
}

void
PtyLink::flush()
{
  if (m_queued.empty()) {
    return;
  }
  const pc::LineFormat format = slave_format();
  std::vector<std::uint8_t> heard;
  heard.reserve(m_queued.size());
  for (const pc::LineByte byte : m_queued) {
    heard.push_back(pc::receive_as(byte, format).data);
  }
  m_queued.clear();
  std::size_t done = 0;
  while (done < heard.size()) {
    const ssize_t put = ::write(m_master, heard.data() + done, heard.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  m_lost += heard.size() - done;
}

} // namespace kt9
