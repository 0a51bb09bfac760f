// The simulated KT9 loader: what Tavisro talks to when a COM port is wired to
// "kt9". It runs on the PC's clock (or kt9sim's real-time loop) as scheduled
// events and never blocks.
//
// Command mode, at the home rate, 8N1: every byte heard is echoed; CR ends a
// line; an empty line is answered with a prompt, "Download" with the loader
// text (which contains "load..."), anything else with "unknown command".
// Once the loader text has left the wire the device is at 38400 baud.
//
// Loader mode, at 38400 baud: each BlockFrame is checked and answered '?'
// (stored) or 'E' (refused); bytes between frames are ignored; "..." ends the
// transfer, is answered with a closing text, and once that has left the wire
// the device is back in command mode at its home rate.
//
// Bytes heard with a framing error (sent at another rate or format) are
// dropped in every mode. Replies start `turnaround` after the byte that
// triggered them and go out back to back.
#pragma once

#include "kt9/command_line.h"
#include "kt9/frame_checker.h"
#include "kt9/kt9_options.h"
#include "pc/line.h"
#include "pc/owned_events.h"
#include "pc/peer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kt9 {

inline constexpr std::uint32_t k_loader_rate = 38400;
inline constexpr std::size_t k_memory_size = 65536;

inline constexpr std::string_view k_prompt = "KT9> ";
inline constexpr std::string_view k_loader_text = "KT9 loader at 38400 Bd, load...\r\n";
inline constexpr std::string_view k_unknown_text = "unknown command\r\nKT9> ";
inline constexpr std::string_view k_closing_text = "\r\nKT9 loader done\r\n";

enum class LoaderMode
{
  silent,   // no home rate: hears nothing, says nothing
  command,  // at the home rate
  starting, // loader text on its way; input ignored
  loader,   // at 38400, taking frames
  closing,  // closing text on its way; input ignored
  stalled,  // hung from an ordered frame on
};

class Kt9Loader final : public pc::Peer
{
public:
  explicit Kt9Loader(Kt9Options options);
  Kt9Loader(const Kt9Loader&) = delete;
  Kt9Loader& operator=(const Kt9Loader&) = delete;

  void attach(pc::ComLine& line, pc::Scheduler& scheduler) override;
  void on_transmit(pc::LineByte byte) override;
  // Writes the image if memory changed since it was last written, and the log.
  void shutdown() override;

  LoaderMode mode() const { return m_mode; }
  // The format the device sends and listens with now.
  pc::LineFormat format() const { return m_format; }
  const std::array<std::uint8_t, k_memory_size>& memory() const { return m_memory; }
  const std::string& log() const { return m_log; }

private:
  void hear_command(std::uint8_t byte);
  void hear_loader(std::uint8_t byte);
  void start_loader();
  void enter_loader_mode();
  void take_frame(const BlockFrame& frame, FrameVerdict verdict);
  void end_transfer();
  void send_stray_at(FaultPoint at, pc::Nanos not_before);
  void send_extra_at(FaultPoint at, pc::Nanos not_before);
  void send_early_accepts(FaultPoint frame);
  void send_garbled_at(FaultPoint at, pc::Nanos not_before);

  // Sends `bytes` back to back, the first no sooner than `not_before`, in
  // the device's format unless `format` says another.
  void send(std::string_view bytes, pc::Nanos not_before, std::optional<pc::LineFormat> format = std::nullopt);
  pc::Nanos reply_time() const;
  // Runs `action` when everything queued so far has left the wire.
  void when_sent(std::function<void()> action);

  void note(std::string_view text);
  void write_image();
  void write_log();
  void write_files();

  Kt9Options m_options;
  pc::ComLine* m_line = nullptr;
  pc::Scheduler* m_scheduler = nullptr;
  pc::OwnedEvents m_events; // cancelled when the loader goes
  LoaderMode m_mode = LoaderMode::silent;
  pc::LineFormat m_format{};
  pc::Nanos m_tx_free_at = 0; // when the last queued byte has left
  CommandLineAssembler m_command;
  FrameParser m_parser;
  std::uint32_t m_frame_number = 0;      // frames heard in this transfer
  std::optional<std::uint8_t> m_restart; // bank the device waits to see again after 'b'
  std::uint32_t m_stray_sent = 0;        // keeps the stray pattern moving
  std::array<std::uint8_t, k_memory_size> m_memory{};
  bool m_memory_written = false; // the image file holds the current memory
  bool m_image_failed = false;
  bool m_log_failed = false;
  std::string m_log;
};

} // namespace kt9
