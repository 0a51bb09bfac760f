/*
 * Renders the bytes a DOS program writes so the host can show them, and writes them to a
 * descriptor. putc() makes LF into CR LF on every sink and tracks whether a line is open. On a
 * screen sink, show() acts on CR, BS, BEL and TAB and turns the other control codes into glyphs.
 * On other sinks, bytes below 80h go out as they are and higher bytes go through cp437_to_utf8().
 * FdSink collects output in a string and writes it out at 4096 bytes, or on every write when
 * unbuffered. It retries partial writes and reports the first failure.
 */
#include "pc/console_stream.h"

#include "host/system_call.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

namespace {

// Code page 437, 80h..FFh, as Unicode code points, 32 to a line (the last
// one is the no-break space).
constexpr char16_t k_cp437_high[] = u"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
                                    u"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
                                    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
                                    u"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// The 128 entries cover 80h..FFh; the extra one is the string literal's terminating null.
static_assert(std::size(k_cp437_high) == 128 + 1);

// The screen's glyphs for the control codes 00h..1Fh (00h is blank) and 7Fh.
constexpr char16_t k_cp437_low[] = u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
// One glyph for each of 00h..1Fh, plus the terminating null.
static_assert(std::size(k_cp437_low) == 32 + 1);
constexpr char16_t k_cp437_delete = u'⌂';

constexpr unsigned k_tab_columns = 8;

// Encodes one 16-bit code point as 1 to 3 UTF-8 bytes. For example, FCh gives 0xC0|(FCh>>6) = C3h,
// then 0x80|(FCh&3Fh) = BCh.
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
  // Subtracting 80h turns 80h..FFh into table indices 0..127.
  return utf8(k_cp437_high[c - 0x80u]);
}

std::string
cp437_glyph(std::uint8_t c)
{
  if (c < 0x20) {
    // 00h..1Fh index the low table directly.
    return utf8(k_cp437_low[c]);
  }
  if (c == 0x7F) {
    return utf8(k_cp437_delete);
  }
  return cp437_to_utf8(c);
}

void
ConsoleStream::putc(std::uint8_t c)
{
  // LF is handled before the screen check, so it becomes CR LF on every kind of sink, moves to
  // column 0 and closes the line.
  if (c == '\n') {
    m_sink.write("\r\n", 2);
    m_column = 0;
    m_line_open = false;
    return;
  }
  // Any other byte, CR included, leaves a line open.
  m_line_open = true;
  if (m_sink.is_screen()) {
    show(c);
    return;
  }
  // Off a screen, ASCII and control bytes pass through unchanged.
  if (c < 0x80) {
    const char plain = static_cast<char>(c);
    m_sink.write(&plain, 1);
    return;
  }
  const std::string rendered = cp437_to_utf8(c);
  m_sink.write(rendered.data(), rendered.size());
}

// What the BIOS's teletype output acts on reaches the terminal as itself: a
// lone BEL rings (as the PC's speaker beeps) and, with ESC never passed on,
// cannot end or start a sequence. The rest are glyphs.
void
ConsoleStream::show(std::uint8_t c)
{
  // CR, BS and BEL update the column and then leave the switch so the raw byte is written. TAB and
  // glyphs write their own output and return.
  switch (c) {
    case '\r':
      m_column = 0;
      break;
    case '\b':
      // Backspace stops at column 0.
      m_column = m_column > 0 ? m_column - 1 : 0;
      break;
    case '\a':
      break;
    case '\t': {
      // From column 3 this writes 5 spaces and lands on 8; from column 8 it writes a full 8. The
      // literal has exactly the 8 spaces that is the most ever needed.
      const unsigned spaces = k_tab_columns - m_column % k_tab_columns;
      m_sink.write("        ", spaces);
      m_column += spaces;
      return;
    }
    default: {
      const std::string glyph = cp437_glyph(c);
      m_sink.write(glyph.data(), glyph.size());
      // Each glyph counts as one column, however many UTF-8 bytes it takes.
      ++m_column;
      return;
    }
  }
  const char acted_on = static_cast<char>(c);
  m_sink.write(&acted_on, 1);
}

void
ConsoleStream::write(const char* text, std::size_t size)
{
  for (std::size_t i = 0; i < size; ++i) {
    putc(static_cast<std::uint8_t>(text[i]));
  }
}

void
ConsoleStream::host_text(std::string_view text)
{
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // The text leaves the line closed only when its last byte is LF.
    m_line_open = byte != '\n';
    // LF goes out as it is, without CR. Bytes 80h and up are already UTF-8 and pass unchanged;
    // only control codes become glyphs.
    if (m_sink.is_screen() && byte != '\n' && (byte < 0x20 || byte == 0x7F)) {
      const std::string glyph = cp437_glyph(byte);
      m_sink.write(glyph.data(), glyph.size());
    } else {
      m_sink.write(&c, 1);
    }
  }
}

FdSink::FdSink(int fd, bool unbuffered)
  : m_fd(fd)
  , m_unbuffered(unbuffered)
  , m_screen(::isatty(fd) != 0)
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
  // Buffered output goes out once 4096 bytes have gathered.
  if (m_unbuffered || m_buffer.size() >= 4096) {
    flush();
  }
}

void
FdSink::flush()
{
  std::size_t done = 0;
  // Keeps writing after partial writes. It stops once a failure is recorded; from then on every
  // flush drops its bytes without writing.
  while (done < m_buffer.size() && !m_failed) {
    const host::SysResult n = host::sys([&] { return ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done); });
    if (n.error == 0) {
      done += static_cast<std::size_t>(n.value);
    } else if (n.error == EAGAIN) {
      // A descriptor another program made non-blocking: wait for room.
      pollfd room{ m_fd, POLLOUT, 0 };
      ::poll(&room, 1, 1000);
    } else {
      report_failure(n.error);
    }
  }
  // Cleared even after a failure, so unwritten bytes are discarded.
  m_buffer.clear();
}

bool
FdSink::same_place_as(const ConsoleSink& other) const
{
  struct stat mine
  {};
  struct stat theirs
  {};
  // The same object, or two descriptors whose device and inode match (one terminal, or one file as
  // with 2>&1). A sink with descriptor -1 never matches another object.
  return this == &other ||
         (other.descriptor() >= 0 && ::fstat(m_fd, &mine) == 0 && ::fstat(other.descriptor(), &theirs) == 0 &&
          mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino);
}

void
FdSink::report_failure(int error)
{
  // Set first: the flush loop stops, so the message is given at most once.
  m_failed = true;
  // Nothing is written about standard error itself, or when the reader has gone.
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
