// The simulated loader's settings and the faults a test can order, read from
// the text after "kt9:" in TAVISRO_COMn or from kt9sim's arguments.
//
// Syntax: items separated by commas, each NAME=VALUE:
//   rate=9600 | rate=none        home rate (any rate that divides 115200), or silent
//   turnaround=200us             pause before a reply (ns, us, ms or s)
//   reply=E@3  reply=b@5         answer frame 3 with 'E', frame 5 with 'b'
//   noise=WHERE[:COUNT]          COUNT stray bytes (3) before the reply at WHERE
//   flood=WHERE[:COUNT]          COUNT stray bytes (1200) back to back at WHERE
//                                (counts 1 to 100000, pauses up to an hour)
//   raw=WHERE:HEX                the bytes HEX spells (2 digits each, 1 to 256
//                                bytes) before the reply at WHERE, as noise
//   extra=WHERE                  a second '?' after the reply at WHERE
//   garbled=FRAME                a byte at another rate that the tool's UART
//                                reads as '?' (with a framing error), before
//                                the reply to FRAME
//   early=FRAME[:BEFORE]         a '?' that ends BEFORE (1ms) ahead of FRAME's
//                                last byte, before the device has the frame
//   stall=N                      nothing more from frame N on
//   load=split[:PAUSE] | load=zero | load=late[:COUNT]
//   image=PATH  log=PATH
// WHERE is a frame number (1 is the first frame of a transfer) or "start"
// (just after the switch to 38400 baud, before any frame).
#pragma once

#include "pc/time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt9 {

// A point in the transfer where an order acts: 0 is the switch to 38400 baud,
// N >= 1 the N-th frame of the transfer.
using FaultPoint = std::uint32_t;
inline constexpr FaultPoint k_at_start = 0;

inline constexpr std::uint32_t k_default_home_rate = 9600;
inline constexpr pc::Nanos k_default_turnaround = 200 * pc::k_microsecond;
inline constexpr std::uint32_t k_default_noise_count = 3;
inline constexpr std::uint32_t k_default_flood_count = 1200; // more than the tool's 1,000-byte ring
inline constexpr pc::Nanos k_default_split_pause = 50 * pc::k_millisecond;
inline constexpr std::uint32_t k_default_late_count = 200;

// How the answer to the loader request goes out.
enum class LoadReply
{
  whole,      // in one piece
  split,      // in pieces with pauses between them
  after_zero, // after a zero byte
  late,       // after `late_count` other bytes
};

struct StrayBytes
{
  FaultPoint at = k_at_start;
  std::uint32_t count = 0;
  std::string bytes; // raw=: these bytes; empty: `count` of the stray pattern
};

// A '?' the device sends while a frame is still coming in.
struct EarlyAccept
{
  FaultPoint frame = 1;
  pc::Nanos before = 0; // how long before the frame's last byte ends it ends
};
inline constexpr pc::Nanos k_default_early_by = 1 * pc::k_millisecond;

struct Kt9Options
{
  std::optional<std::uint32_t> home_rate = k_default_home_rate; // empty: silent device
  pc::Nanos turnaround = k_default_turnaround;
  std::map<FaultPoint, std::uint8_t> forced_replies; // frame -> 'E' or 'b'
  std::vector<StrayBytes> stray;                     // noise, floods and raw bytes, in the order given
  std::vector<FaultPoint> extra_accepts;
  std::vector<EarlyAccept> early_accepts;
  std::vector<FaultPoint> garbled_accepts;
  std::optional<FaultPoint> stall_from;
  LoadReply load = LoadReply::whole;
  pc::Nanos split_pause = k_default_split_pause;
  std::uint32_t late_count = k_default_late_count;
  std::string image_path;
  std::string log_path;
};

// Reads `text` into `options` (which keeps its values for names not given).
// Returns false, with a message naming the offending item in `error`, for an
// unknown name, a missing or malformed value, or an order given twice.
bool parse_kt9_options(std::string_view text, Kt9Options& options, std::string& error);

// Whether the image and log paths can be written (see pc::check_output_path),
// without creating or changing anything: two different files, neither of
// them one of `inputs` (the files the run reads). False with a message
// naming the option in `error`.
bool check_kt9_outputs(const Kt9Options& options, std::string& error, const std::vector<std::string>& inputs = {});

// "250us", "3ms", "1s", "500ns" -> nanoseconds; empty for anything else and
// for more than an hour.
std::optional<pc::Nanos> parse_duration(std::string_view text);

} // namespace kt9
