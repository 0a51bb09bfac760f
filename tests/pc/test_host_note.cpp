// Notes from the host's side on standard error: where the transcript shares
// the terminal or file and has a line open (the progress line), the note
// starts on a fresh line and the transcript goes on below it.
#include "pc/host_note.h"

#include "pc/console_stream.h"
#include "platform/runtime.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::TestMachine;

TEST(HostNote, StartsOnAFreshLineBelowAnOpenProgressLine)
{
  TestMachine pc;
  pc::StringSink terminal; // standard output and error on one terminal
  pc.machine.set_console_sinks(terminal, terminal);
  pc::con_printf("\r 50%%  (000010) ");
  pc::host_note("/dev/ttyUSB0: hung up");
  pc::con_printf("\r 60%%  (000020) ");
  pc::host_note("/dev/ttyUSB0: again");
  EXPECT_EQ(terminal.text, "\r 50%  (000010) \r\n/dev/ttyUSB0: hung up\n\r 60%  (000020) \r\n/dev/ttyUSB0: again\n");
  pc.machine.set_console_sinks(pc.out, pc.err);
}

TEST(HostNote, AfterALineEndNothingIsAdded)
{
  TestMachine pc;
  pc::StringSink terminal;
  pc.machine.set_console_sinks(terminal, terminal);
  pc::host_note("first");
  pc::con_printf("fertig!\n");
  pc::host_note("kt9: cannot write img");
  EXPECT_EQ(terminal.text, "first\nfertig!\r\nkt9: cannot write img\n");
  pc.machine.set_console_sinks(pc.out, pc.err);
}

// Standard error elsewhere (its own file): the transcript and the notes stay as they are.
TEST(HostNote, ApartFromTheTranscriptTheNoteIsJustItsLine)
{
  TestMachine pc;
  pc::con_printf("\r 50%%  (000010) ");
  pc::host_note("/dev/ttyUSB0: hung up");
  EXPECT_EQ(pc.out.text, "\r 50%  (000010) ");
  EXPECT_EQ(pc.err.text, "/dev/ttyUSB0: hung up\n");
}

// A note is the host's text: UTF-8 as it is, its controls glyphs on a screen.
TEST(HostNote, OnAScreenControlsAreGlyphsAndUtf8StaysUtf8)
{
  TestMachine pc;
  pc::StringSink terminal;
  terminal.screen = true;
  pc.machine.set_console_sinks(terminal, terminal);
  pc::host_note("rfc2217://h\xc3\xbc"
                "b:2217: \x1b]0;x\x07 gone");
  EXPECT_EQ(terminal.text, "rfc2217://h\xc3\xbc"
                           "b:2217: \u2190]0;x\u2022 gone\n");
  pc.machine.set_console_sinks(pc.out, pc.err);
}

} // namespace
