// The C runtime's standard output and error streams as a DOS program has
// them: text mode (LF written as CR LF), code page 437 bytes, rendered for
// the host (UTF-8). Where the bytes end up is the sink's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
};

// UTF-8 for one code page 437 byte (20h..7Eh as themselves, 81h as "ü", ...).
// Control bytes 00h..1Fh and 7Fh are passed through unchanged: the terminal
// acts on them as the PC's console would (CR, LF, BS, BEL) or ignores them.
std::string cp437_to_utf8(std::uint8_t c);

class ConsoleStream
{
public:
  explicit ConsoleStream(ConsoleSink& sink)
    : m_sink(sink)
  {
  }

  // One character as the program wrote it: LF becomes CR LF.
  void putc(std::uint8_t c);
  void write(const char* text, std::size_t size);
  void flush() { m_sink.flush(); }
  void suspend() { m_sink.suspend(); }
  void resume() { m_sink.resume(); }

private:
  ConsoleSink& m_sink;
};

// A sink that keeps everything, for tests.
class StringSink : public ConsoleSink
{
public:
  void write(const char* bytes, std::size_t size) override { text.append(bytes, size); }
  std::string text;
};

// A sink on a host file descriptor (standard output or error), buffered
// unless `unbuffered` (a console shows each character at once). A write that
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

private:
  void report_failure(int error);

  int m_fd;
  bool m_unbuffered;
  bool m_failed = false;
  std::string m_buffer;
};

} // namespace pc
