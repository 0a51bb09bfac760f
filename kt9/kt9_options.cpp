/*
 * Parses the comma-separated NAME=VALUE text into Kt9Options and checks the output paths it names.
 * parse_kt9_options splits the items and hands each name to a small parser for numbers, fault
 * points, durations or hex, filling the caller's options in place. Fields not named keep their
 * prior values, and a failure leaves the items before it applied. Every failure goes through fail,
 * which writes one message naming the offending item.
 */
#include "kt9/kt9_options.h"

#include "pc/line.h"
#include "pc/output_files.h"

#include <charconv>

namespace kt9 {
namespace {

// Counts and pauses a test could want, and no more: a count is a string the
// device builds at once, a pause is added to the clock.
constexpr std::uint32_t k_max_count = 100'000;
constexpr pc::Nanos k_max_duration = 3'600 * pc::k_second;

std::optional<std::uint32_t>
parse_number(std::string_view text)
{
  std::uint32_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Rejects empty text, signs, trailing characters and values beyond 32 bits; "007" reads as 7.
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::optional<FaultPoint>
parse_point(std::string_view text)
{
  if (text == "start") {
    return k_at_start;
  }
  const auto frame = parse_number(text);
  // Frame numbers count from 1, so "0" is refused.
  if (!frame || *frame == 0) {
    return std::nullopt;
  }
  return *frame;
}

// "WHERE" or "WHERE:COUNT".
std::optional<StrayBytes>
parse_stray(std::string_view text, std::uint32_t default_count)
{
  const auto colon = text.find(':');
  const auto at = parse_point(text.substr(0, colon));
  if (!at) {
    return std::nullopt;
  }
  // Without a colon the noise or flood default count applies; bytes stay empty, so the loader
  // generates the pattern.
  StrayBytes stray{ *at, default_count, {} };
  if (colon != std::string_view::npos) {
    const auto count = parse_number(text.substr(colon + 1));
    if (!count || *count == 0 || *count > k_max_count) {
      return std::nullopt;
    }
    stray.count = *count;
  }
  return stray;
}

// "FRAME" or "FRAME:BEFORE".
std::optional<EarlyAccept>
parse_early(std::string_view text)
{
  const auto colon = text.find(':');
  const auto frame = parse_point(text.substr(0, colon));
  // An early accept needs a real frame, since it is timed against that frame's bytes.
  if (!frame || *frame == k_at_start) {
    return std::nullopt;
  }
  EarlyAccept early{ *frame, k_default_early_by };
  if (colon != std::string_view::npos) {
    const auto before = parse_duration(text.substr(colon + 1));
    if (!before) {
      return std::nullopt;
    }
    early.before = *before;
  }
  return early;
}

// "WHERE:HEX": bytes of any value a test wants the device to send.
constexpr std::size_t k_max_raw_bytes = 256;

std::optional<StrayBytes>
parse_raw(std::string_view text)
{
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto at = parse_point(text.substr(0, colon));
  const std::string_view hex = text.substr(colon + 1);
  // Needs an even, nonempty hex part of at most 256 bytes; "3:0d0A" sends CR LF after frame 3.
  if (!at || hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > k_max_raw_bytes) {
    return std::nullopt;
  }
  StrayBytes raw{ *at, 0, {} };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    std::uint8_t byte = 0;
    const char* const first = hex.data() + i;
    // Exactly two digits per byte, in either case; a sign or a non-hex digit fails the whole
    // option.
    const auto [ptr, ec] = std::from_chars(first, first + 2, byte, 16);
    if (ec != std::errc{} || ptr != first + 2) {
      return std::nullopt;
    }
    raw.bytes.push_back(static_cast<char>(byte));
  }
  // The count mirrors the bytes, and as the byte list is never empty, a raw entry never falls back
  // to the generated pattern.
  raw.count = static_cast<std::uint32_t>(raw.bytes.size());
  return raw;
}

bool
fail(std::string& error, std::string_view item, std::string_view why)
{
  // Overwrites error with a message naming the item and returns false, so callers can return its
  // result directly.
  error = "kt9 option '";
  error += item;
  error += "': ";
  error += why;
  return false;
}

bool
parse_rate(std::string_view value, Kt9Options& options)
{
  // "none" clears the home rate, which leaves the device silent.
  if (value == "none") {
    options.home_rate.reset();
    return true;
  }
  const auto rate = parse_number(value);
  // Only rates the PC's UART can produce exactly make sense as a home rate.
  if (!rate || *rate == 0 || *rate > pc::k_uart_clock_rate || pc::k_uart_clock_rate % *rate != 0) {
    return false;
  }
  options.home_rate = *rate;
  return true;
}

bool
parse_load(std::string_view value, Kt9Options& options)
{
  const auto colon = value.find(':');
  const std::string_view kind = value.substr(0, colon);
  const bool has_arg = colon != std::string_view::npos;
  const std::string_view arg = has_arg ? value.substr(colon + 1) : std::string_view{};
  // whole and zero take no argument; split and late keep their earlier pause or count when none is
  // given.
  if (kind == "whole" && !has_arg) {
    options.load = LoadReply::whole;
  } else if (kind == "zero" && !has_arg) {
    options.load = LoadReply::after_zero;
  } else if (kind == "split") {
    options.load = LoadReply::split;
    if (has_arg) {
      const auto pause = parse_duration(arg);
      if (!pause) {
        return false;
      }
      options.split_pause = *pause;
    }
  } else if (kind == "late") {
    options.load = LoadReply::late;
    if (has_arg) {
      const auto count = parse_number(arg);
      // A late count of 0 is allowed and sends no chatter.
      if (!count || *count > k_max_count) {
        return false;
      }
      options.late_count = *count;
    }
  } else {
    return false;
  }
  return true;
}

} // namespace

std::optional<pc::Nanos>
parse_duration(std::string_view text)
{
  std::size_t digits = 0;
  // Splits the leading digits from the unit: "200us" gives 200 and "us".
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    ++digits;
  }
  const auto number = parse_number(text.substr(0, digits));
  if (!number) {
    return std::nullopt;
  }
  const std::string_view unit = text.substr(digits);
  pc::Nanos scale = 0;
  if (unit == "ns") {
    scale = 1;
  } else if (unit == "us") {
    scale = pc::k_microsecond;
  } else if (unit == "ms") {
    scale = pc::k_millisecond;
  } else if (unit == "s") {
    scale = pc::k_second;
  }
  const pc::Nanos value = *number;
  // No digits, no unit or an unknown unit fails; dividing the limit avoids overflow, so "3600s"
  // passes and "3601s" fails.
  if (scale == 0 || value > k_max_duration / scale) {
    return std::nullopt;
  }
  return value * scale;
}

bool
check_kt9_outputs(const Kt9Options& options, std::string& error, const std::vector<std::string>& inputs)
{
  // Each named path must pass check_output_path; the message names both the option and the path.
  for (const auto& [name, path] :
       { std::pair{ "image", &options.image_path }, std::pair{ "log", &options.log_path } }) {
    if (std::string why; !path->empty() && !pc::check_output_path(*path, why)) {
      return fail(error, std::string(name) + "=" + *path, why);
    }
  }
  // Image and log may not name the same file.
  if (!options.image_path.empty() && !options.log_path.empty() && pc::same_file(options.image_path, options.log_path)) {
    return fail(error, "log=" + options.log_path, "the image is written there");
  }
  // Neither output may be one of the files the run reads, which it would overwrite.
  for (const std::string& input : inputs) {
    for (const auto& [name, path] :
         { std::pair{ "image", &options.image_path }, std::pair{ "log", &options.log_path } }) {
      if (!path->empty() && pc::same_file(*path, input)) {
        return fail(error, std::string(name) + "=" + *path, "is the file the tool reads; it would be overwritten");
      }
    }
  }
  return true;
}

bool
parse_kt9_options(std::string_view text, Kt9Options& options, std::string& error)
{
  // Empty text yields the defaults; items are taken left to right, and the first bad one stops
  // parsing with its message.
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // A trailing comma is refused, so "load=whole," fails.
    if (comma != std::string_view::npos && text.empty()) {
      return fail(error, item, "a comma must be followed by another option");
    }

    const auto equals = item.find('=');
    // A missing '=' and an empty value are both refused; an empty name passes here and fails later
    // as unknown.
    if (equals == std::string_view::npos || equals + 1 == item.size()) {
      return fail(error, item, "expected NAME=VALUE");
    }
    const std::string_view name = item.substr(0, equals);
    const std::string_view value = item.substr(equals + 1);

    // Scalar options such as rate, turnaround, stall, load, image and log overwrite on repeat; the
    // list options accumulate.
    if (name == "rate") {
      if (!parse_rate(value, options)) {
        return fail(error, item, "expected a rate that divides 115200, or none");
      }
    } else if (name == "turnaround") {
      const auto turnaround = parse_duration(value);
      if (!turnaround) {
        return fail(error, item, "expected a duration such as 200us, at most 3600s");
      }
      options.turnaround = *turnaround;
    } else if (name == "reply") {
      // The value must be a letter, '@' and a frame from 1, as in "E@5"; value[0] is read only
      // after the size test.
      const auto at = value.size() >= 3 && value[1] == '@' ? parse_point(value.substr(2)) : std::nullopt;
      if (!at || *at == k_at_start || (value[0] != 'E' && value[0] != 'b')) {
        return fail(error, item, "expected E@FRAME or b@FRAME");
      }
      // Each frame takes one ordered reply; a second one for the same frame is refused.
      if (!options.forced_replies.emplace(*at, static_cast<std::uint8_t>(value[0])).second) {
        return fail(error, item, "this frame already has a reply ordered");
      }
    } else if (name == "noise" || name == "flood") {
      // noise and flood differ only in their default count, and both share the stray list with
      // raw.
      const auto stray = parse_stray(value, name == "noise" ? k_default_noise_count : k_default_flood_count);
      if (!stray) {
        return fail(error, item, "expected FRAME or start, optionally :COUNT from 1 to 100000");
      }
      options.stray.push_back(*stray);
    } else if (name == "raw") {
      auto raw = parse_raw(value);
      if (!raw) {
        return fail(error, item, "expected FRAME or start, then :HEX, two hex digits a byte, 1 to 256 bytes");
      }
      options.stray.push_back(std::move(*raw));
    } else if (name == "extra") {
      const auto at = parse_point(value);
      if (!at) {
        return fail(error, item, "expected FRAME or start");
      }
      options.extra_accepts.push_back(*at);
    } else if (name == "garbled") {
      const auto at = parse_point(value);
      if (!at || *at == k_at_start) {
        return fail(error, item, "expected a frame number from 1");
      }
      options.garbled_accepts.push_back(*at);
    } else if (name == "early") {
      const auto early = parse_early(value);
      if (!early) {
        return fail(error, item, "expected FRAME from 1, optionally :BEFORE such as 300us");
      }
      options.early_accepts.push_back(*early);
    } else if (name == "stall") {
      const auto at = parse_point(value);
      if (!at || *at == k_at_start) {
        return fail(error, item, "expected a frame number from 1");
      }
      options.stall_from = *at;
    } else if (name == "load") {
      if (!parse_load(value, options)) {
        return fail(error, item, "expected whole, zero, split[:PAUSE] or late[:COUNT], COUNT at most 100000");
      }
    } else if (name == "image") {
      // Paths are stored as given; check_kt9_outputs vets them separately.
      options.image_path = value;
    } else if (name == "log") {
      options.log_path = value;
    } else {
      return fail(error, item, "unknown option");
    }
  }
  return true;
}

} // namespace kt9
