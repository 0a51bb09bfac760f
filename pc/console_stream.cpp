#include "pc/console_stream.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace pc {

namespace {

// Code page 437, 80h..FFh, as Unicode code points.
constexpr std::array<char16_t, 128> k_cp437_high{
  u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7', u'\u00EA', u'\u00EB',
  u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5', u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4',
  u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9', u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5',
  u'\u20A7', u'\u0192', u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
  u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB', u'\u2591', u'\u2592',
  u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556', u'\u2555', u'\u2563', u'\u2551', u'\u2557',
  u'\u255D', u'\u255C', u'\u255B', u'\u2510', u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C',
  u'\u255E', u'\u255F', u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
  u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B', u'\u256A', u'\u2518',
  u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580', u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0',
  u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4', u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6',
  u'\u03B5', u'\u2229', u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
  u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};

std::string
utf8(char16_t code)
{
  std::string out;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

} // namespace

std::string
cp437_to_utf8(std::uint8_t c)
{
  if (c < 0x80) {
    return std::string(1, static_cast<char>(c));
  }
  return utf8(k_cp437_high[c - 0x80u]);
}

void
ConsoleStream::putc(std::uint8_t c)
{
  if (c == '\n') {
    m_sink.write("\r\n", 2);
    return;
  }
  if (c < 0x80) {
    const char plain = static_cast<char>(c);
    m_sink.write(&plain, 1);
    return;
  }
  const std::string rendered = cp437_to_utf8(c);
  m_sink.write(rendered.data(), rendered.size());
}

void
ConsoleStream::write(const char* text, std::size_t size)
{
  for (std::size_t i = 0; i < size; ++i) {
    putc(static_cast<std::uint8_t>(text[i]));
  }
}

FdSink::FdSink(int fd, bool unbuffered)
  : m_fd(fd)
  , m_unbuffered(unbuffered)
{
}

FdSink::~FdSink()
{
  flush();
}

void
FdSink::write(const char* bytes, std::size_t size)
{
  m_buffer.append(bytes, size);
  if (m_unbuffered || m_buffer.size() >= 4096) {
    flush();
  }
}

void
FdSink::flush()
{
  std::size_t done = 0;
  while (done < m_buffer.size() && !m_failed) {
    const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN) {
      // A descriptor another program made non-blocking: wait for room.
      pollfd room{ m_fd, POLLOUT, 0 };
      ::poll(&room, 1, 1000);
    } else if (errno != EINTR) {
      report_failure(errno);
    }
  }
  m_buffer.clear();
}

void
FdSink::report_failure(int error)
{
  m_failed = true;
  if (m_fd == STDERR_FILENO || error == EPIPE) {
    return;
  }
  char line[160];
  const int size = std::snprintf(line, sizeof line, "pc: cannot write %s: %s; the output is incomplete\n",
                                 m_fd == STDOUT_FILENO ? "standard output" : "the console", std::strerror(error));
  if (size > 0) {
    (void)!::write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(size), sizeof line - 1));
  }
}

} // namespace pc
