// The PC's screen on a host terminal. The tool clears the screen by writing
// video memory, which a terminal cannot see; this sink looks at video memory
// before it passes transcript bytes on and, when the active page has been
// cleared to one cell value, clears the terminal in that cell's colours, so the
// transcript that follows appears in them.
#pragma once

#include "pc/console_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

class Machine;

// The ANSI select-graphic-rendition sequence for a text attribute in the CGA
// palette: foreground in bits 0-3 (bit 3 bright), background in bits 4-6; the
// blink bit 7 is ignored. 1Eh (yellow on blue) gives ESC "[0;93;44m".
std::string sgr_for_attribute(std::uint8_t attribute);

// Whether a terminal of type `term` (TERM; nullptr when unset) takes colour
// and screen sequences: not a "dumb" one, nor one of no type at all.
bool terminal_takes_sequences(const char* term);

// Decorates the sink of a host terminal (standard output is a terminal that
// takes sequences).
// Construct it on the machine whose screen it shows and hand it to
// Machine::set_console_sinks() as standard output; it must outlive the
// machine's use of it. restore() (also run by the destructor) puts the
// terminal's attributes back once colours were set.
class TerminalScreen : public ConsoleSink
{
public:
  TerminalScreen(Machine& machine, ConsoleSink& terminal);
  ~TerminalScreen() override;
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  void write(const char* bytes, std::size_t size) override;
  void flush() override;
  bool is_screen() const override { return true; }
  bool same_place_as(const ConsoleSink& other) const override
  {
    return this == &other || m_terminal.same_place_as(other);
  }
  int descriptor() const override { return m_terminal.descriptor(); }

  // Resets the terminal's attributes (ESC "[0m") if this sink changed them,
  // and flushes. Safe to call more than once and on every way out.
  void restore();
  // Stopped, the terminal shows its own colours; continued, the screen's again.
  void suspend() override;
  void resume() override;

private:
  // Shows a clear of the active page that happened since the last look.
  void look_at_screen();

  Machine& m_machine;
  ConsoleSink& m_terminal;
  std::uint64_t m_video_writes_seen = 0;
  bool m_coloured = false;
  std::string m_colours; // the last colours set, for a resume
};

} // namespace pc
