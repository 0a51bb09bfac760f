// The machine's set-up: which clock, which display adapter, which cards at
// which COM ports, the scripted keys, the trace. Plain data, read from the
// environment by pc/setup.h and given to the Machine and its parts.
#pragma once

#include "pc/time.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

enum class ClockKind
{
  virtual_clock, // each machine call costs `call_cost`; exactly repeatable
  real_clock,    // each call costs k_real_call_cost, kept in step with the host's clock
};

enum class VideoAdapter
{
  colour,          // memory at B800h, INT 10h 1Bh answers
  colour_no_state, // memory at B800h, INT 10h 1Bh unsupported
  mono,            // memory at B000h only, INT 10h 1Bh answers
  mono_no_state,
};

// A key, and when it is pressed (virtual or real time since power-on).
struct ScriptedKey
{
  Nanos at = 0;
  std::uint16_t code = 0; // 1..255 character, or 256 + scan code
};

struct ComPortSetup
{
  std::uint16_t base = 0; // 0: absent
  std::uint8_t irq = 0;   // 0..15; 8..15 are on the second controller
};

// Long enough for any device that still works to say something.
inline constexpr Nanos k_default_silence_limit = 30 * k_second;

struct MachineSetup
{
  ClockKind clock = ClockKind::virtual_clock;
  Nanos call_cost = 1 * k_microsecond; // virtual clock: one machine call
  VideoAdapter video = VideoAdapter::colour;
  std::uint16_t screen_columns = 80;
  std::uint16_t screen_rows = 25;
  // Default wiring of the cards: COM1 3F8h IRQ 4, COM2 2F8h IRQ 3,
  // COM3 3E8h IRQ 5, COM4 2E8h IRQ 2; base 0 when nothing is wired there.
  std::array<ComPortSetup, 4> com{};
  std::vector<ScriptedKey> keys;
  bool host_keyboard = false; // read the host terminal (standard input is one)
  std::string trace_path;     // write the port I/O and line trace here
  // With no key that can come (no terminal, no scripted keys left), a run
  // whose lines have been silent this long ends (status 125); 0: never.
  Nanos silence_limit = k_default_silence_limit;
  // A test facility: the PC raises this host signal (0: none) itself when
  // its clock reaches `test_signal_at` (in the virtual clock: one exact call).
  int test_signal = 0;
  Nanos test_signal_at = 0;
};

// Real clock: the time one machine call stands for, half a microsecond (a
// few instructions of a PC of the tool's day). A delay unit is
// then some 1,975 passes, and the thirty-odd calls the tool makes between a
// reply and its next frame cost a quarter of a percent of a frame's line
// time. A call costs the host a small fraction of it, so the PC runs in
// bursts and rests in between.
inline constexpr Nanos k_real_call_cost = 500;

// The default card for COM n (1..4): its base address and IRQ.
ComPortSetup default_com_port(int n);

} // namespace pc
