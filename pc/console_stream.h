// The C runtime's standard output and error streams as a DOS program has
// them: text mode (LF written as CR LF), code page 437 bytes, rendered for
// the host (UTF-8). Where the bytes end up is the sink's business; whether
// control codes stay bytes or become the screen's glyphs is the sink's kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Where rendered bytes go: a host file descriptor, or a string in tests.
class ConsoleSink
{
public:
  virtual ~ConsoleSink() = default;
  virtual void write(const char* bytes, std::size_t size) = 0;
  virtual void flush() {}
  // The process is about to stop (Ctrl-Z) / has been continued: a sink that
  // changed the host terminal gives it back / takes it again.
  virtual void suspend() { flush(); }
  virtual void resume() {}
  // True for a terminal the user looks at: there every byte is shown as the
  // PC's screen shows it, so nothing a device or a file sends (ESC, C1, ...)
  // can drive the host's terminal. Elsewhere (a file, a pipe) the bytes stay
  // what DOS writes.
  virtual bool is_screen() const { return false; }
  // Whether this sink and `other` end up in the same place (one terminal, or
  // one file as with 2>&1), so that their lines interleave.
  virtual bool same_place_as(const ConsoleSink& other) const { return this == &other; }
  // The host descriptor written to; -1 for none.
  virtual int descriptor() const { return -1; }
};

// UTF-8 for one code page 437 byte (20h..7Eh as themselves, 81h as "ü", ...).
// Control bytes 00h..1Fh and 7Fh are passed through unchanged, as DOS writes
// them into a file.
std::string cp437_to_utf8(std::uint8_t c);

// UTF-8 for the glyph the PC's screen shows for a byte: 01h "☺", 1Bh "←",
// 7Fh "⌂", 00h blank, and cp437_to_utf8() for every other byte.
std::string cp437_glyph(std::uint8_t c);

class ConsoleStream
{
public:
  explicit ConsoleStream(ConsoleSink& sink)
    : m_sink(sink)
  {
  }

  // One character as the program wrote it: LF becomes CR LF. On a screen
  // sink the BIOS acts on BEL, BS, CR and LF, DOS expands TAB to the next
  // multiple of 8 columns, and every other control code is its glyph.
  void putc(std::uint8_t c);
  void write(const char* text, std::size_t size);
  // The host's own text (UTF-8, LF line ends, as the host writes it): its
  // bytes as they are, except that on a screen control codes are glyphs.
  void host_text(std::string_view text);
  void flush() { m_sink.flush(); }
  void suspend() { m_sink.suspend(); }
  void resume() { m_sink.resume(); }
  bool is_screen() const { return m_sink.is_screen(); }
  bool same_place_as(const ConsoleStream& other) const { return m_sink.same_place_as(other.m_sink); }

  // True when something was written since the last line end: a note from
  // the host would land at the end of that line (the progress line).
  bool line_open() const { return m_line_open; }
  // Someone else has put the cursor on a fresh line (a host note did).
  void line_ended_elsewhere() { m_line_open = false; }

private:
  void show(std::uint8_t c);

  ConsoleSink& m_sink;
  unsigned m_column = 0; // DOS's column count, for TAB
  bool m_line_open = false;
};

// A sink that keeps everything, for tests.
class StringSink : public ConsoleSink
{
public:
  void write(const char* bytes, std::size_t size) override { text.append(bytes, size); }
  bool is_screen() const override { return screen; }
  std::string text;
  bool screen = false; // stands for a terminal
};

// A sink on a host file descriptor (standard output or error), buffered
// unless `unbuffered` (a console shows each character at once); a screen
// when the descriptor is a terminal. A write that
// fails is told once on standard error (unless that is the descriptor, or
// its reader has gone: SIGPIPE tells of that), and what is left is dropped.
class FdSink : public ConsoleSink
{
public:
  FdSink(int fd, bool unbuffered);
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void write(const char* bytes, std::size_t size) override;
  void flush() override;
  bool is_screen() const override { return m_screen; }
  bool same_place_as(const ConsoleSink& other) const override;
  int descriptor() const override { return m_fd; }

private:
  void report_failure(int error);

  int m_fd;
  bool m_unbuffered;
  bool m_screen;
  bool m_failed = false;
  std::string m_buffer;
};

} // namespace pc
