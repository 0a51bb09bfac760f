/*
 * Simulates the device end of a COM line as a pc::Peer. Bytes the tool transmits arrive in
 * on_transmit, are decoded in the device's current format and go by mode to the command-line
 * assembler or the frame parser. Every reply goes through send, which schedules each byte's
 * delivery and advances m_tx_free_at so that replies never overlap, and when_sent times mode
 * switches to the moment that queue drains. Accepted frames land in the 64 KB memory, and the
 * image and log are written at each end of transfer and on shutdown.
 */
#include "kt9/kt9_loader.h"

#include "pc/output_files.h"

#include "pc/host_note.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace kt9 {
namespace {

// Stray bytes avoid '?', 'E' and 'b', which the tool would take as replies.
constexpr std::string_view k_stray_pattern = "#~*+";
// What the device says before the loader text when it is ordered to be late.
constexpr std::string_view k_chatter = "KT9 monitor 2.1 ready. ";

// Continues the pattern from where the shared counter left off: a count of 6 from 0 yields
// "#~*+#~" and leaves sent at 6, so the next burst starts with '*'.
std::string
stray_bytes(std::uint32_t count, std::uint32_t& sent)
{
  std::string bytes;
  bytes.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bytes.push_back(k_stray_pattern[sent++ % k_stray_pattern.size()]);
  }
  return bytes;
}

bool
write_file(const std::string& path, const void* data, std::size_t size)
{
  // Never waits: a FIFO put in the file's place meanwhile is refused.
  std::string why;
  const int fd = pc::open_regular_for_writing(path, why);
  if (fd < 0) {
    pc::host_note("kt9: cannot write " + path + ": " + why);
    return false;
  }
  // No FILE owns the descriptor yet, so it is closed here.
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    pc::host_note("kt9: cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  // Closed even after a short write so the descriptor is released; a failing flush at close also
  // fails the write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    pc::host_note("kt9: cannot write " + path);
    return false;
  }
  return true;
}

} // namespace

Kt9Loader::Kt9Loader(Kt9Options options)
  : m_options(std::move(options))
{
  // Untouched memory reads FFh, the same value a 'b' bank erase leaves.
  m_memory.fill(0xFF);
}

void
Kt9Loader::attach(pc::ComLine& line, pc::Scheduler& scheduler)
{
  m_line = &line;
  m_scheduler = &scheduler;
  m_events.attach(scheduler);
  if (m_options.home_rate) {
    m_mode = LoaderMode::command;
    m_format = pc::line_format(*m_options.home_rate);
    note("command mode");
  } else {
    m_mode = LoaderMode::silent;
    note("silent");
  }
}

void
Kt9Loader::on_transmit(pc::LineByte byte)
{
  if (m_mode == LoaderMode::silent || m_mode == LoaderMode::stalled) {
    return;
  }
  const pc::ReceivedByte heard = pc::receive_as(byte, m_format);
  if (heard.framing_error) {
    return;
  }
  switch (m_mode) {
    case LoaderMode::command:
      hear_command(heard.data);
      break;
    case LoaderMode::loader:
      hear_loader(heard.data);
      break;
    default:
      break;
  }
}

void
Kt9Loader::hear_command(std::uint8_t byte)
{
  // The echo is queued before any reply, so the CR's echo goes out first and the reply follows it
  // back to back.
  send(std::string_view(reinterpret_cast<const char*>(&byte), 1), reply_time());
  const std::optional<CommandLine> line = m_command.feed(byte);
  if (!line) {
    return;
  }
  // A too-long line always counts as unknown, even if its kept text is empty or reads "Download".
  if (line->text.empty() && !line->too_long) {
    send("\n", reply_time());
    send(k_prompt, reply_time());
  } else if (line->text == "Download" && !line->too_long) {
    note("line \"Download\"");
    start_loader();
  } else {
    note("line unknown");
    send("\n", reply_time());
    send(k_unknown_text, reply_time());
  }
}

void
Kt9Loader::start_loader()
{
  m_mode = LoaderMode::starting;
  send("\n", reply_time());
  switch (m_options.load) {
    case LoadReply::whole:
      send(k_loader_text, reply_time());
      break;
    case LoadReply::split: {
      // Pieces cut inside "load..." itself, so only a search over the
      // collected text finds it.
      const std::string_view text = k_loader_text;
      const std::size_t load = text.find("load...");
      // With "load..." at index 24 of the 33-byte text, the cuts 0, 26, 29, 31 and 33 give "KT9
      // loader at 38400 Bd, lo", "ad.", ".." and CR LF.
      const std::size_t cuts[] = { 0, load + 2, load + 5, load + 7, text.size() };
      for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        // Each later piece waits split_pause after the previous piece has fully left the wire.
        const pc::Nanos not_before = i == 0 ? reply_time() : m_tx_free_at + m_options.split_pause;
        send(text.substr(cuts[i], cuts[i + 1] - cuts[i]), not_before);
      }
      break;
    }
    case LoadReply::after_zero:
      send(std::string_view("\0", 1), reply_time());
      send(k_loader_text, reply_time());
      break;
    case LoadReply::late: {
      std::string chatter;
      // Repeats k_chatter and cuts it to exactly late_count bytes: with 30, two 23-byte copies are
      // cut to 30.
      while (chatter.size() < m_options.late_count) {
        chatter += k_chatter;
      }
      chatter.resize(m_options.late_count);
      send(chatter, reply_time());
      send(k_loader_text, reply_time());
      break;
    }
  }
  // Queued bytes keep the format they were sent with, so the loader text goes out at the home rate
  // and 38400 applies only once its last byte is delivered.
  when_sent([this] { enter_loader_mode(); });
}

void
Kt9Loader::enter_loader_mode()
{
  m_mode = LoaderMode::loader;
  m_format = pc::line_format(k_loader_rate);
  // A new transfer starts with no half-heard frame, frame count 0 and no bank restart pending.
  m_parser.reset();
  m_frame_number = 0;
  m_restart.reset();
  note("loader mode at 38400");
  const pc::Nanos now = m_scheduler->now();
  send_stray_at(k_at_start, now);
  send_extra_at(k_at_start, now);
}

void
Kt9Loader::hear_loader(std::uint8_t byte)
{
  const FrameParser::Event event = m_parser.feed(byte);
  // True just after a frame's start byte was taken; the frame is numbered m_frame_number + 1
  // because take_frame counts it only once it is whole.
  if (m_parser.frame_bytes_heard() == 1) {
    send_early_accepts(m_frame_number + 1);
  }
  switch (event) {
    case FrameParser::Event::frame:
      take_frame(m_parser.frame(), m_parser.verdict());
      break;
    case FrameParser::Event::end_marker:
      end_transfer();
      break;
    case FrameParser::Event::none:
      break;
  }
}

void
Kt9Loader::take_frame(const BlockFrame& frame, FrameVerdict verdict)
{
  ++m_frame_number;
  char line[96];
  // From the ordered frame on, the device neither stores nor replies, and stalled mode drops all
  // later input.
  if (m_options.stall_from && m_frame_number >= *m_options.stall_from) {
    m_mode = LoaderMode::stalled;
    std::snprintf(line, sizeof line, "frame %u %02x%02x%02x stalled", static_cast<unsigned>(m_frame_number), frame.bank,
                  frame.address_high, frame.address_low);
    note(line);
    return;
  }

  // The reply is '?' by default, 'E' for a refused frame, or 'b' while a restart is pending and
  // the block is not the first of that bank; an ordered reply overrides all of these.
  std::uint8_t reply = '?';
  const std::uint16_t address = frame.address();
  if (verdict != FrameVerdict::accepted) {
    reply = 'E';
  } else if (m_restart && address != (*m_restart << 15)) {
    // After 'b' the device insists on the bank again from its first block.
    reply = 'b';
  }
  const auto forced = m_options.forced_replies.find(m_frame_number);
  if (forced != m_options.forced_replies.end()) {
    reply = forced->second;
  }

  if (reply == '?') {
    // Only '?' stores, and ordered replies are only 'E' or 'b', so this frame passed check_frame:
    // its address is a multiple of 16 and its 16 bytes fit.
    std::copy(frame.data.begin(), frame.data.end(), m_memory.begin() + address);
    m_memory_written = false;
    m_restart.reset();
  } else if (reply == 'b' && verdict != FrameVerdict::bad_bank) {
    // The bank is erased, as a flash bank would be before it is written again.
    const std::uint8_t bank = frame.bank;
    // Fills the 32 KB half starting at bank << 15; the condition above skips a bank above 1, which
    // lies outside memory.
    std::fill_n(m_memory.begin() + (bank << 15), k_memory_size / 2, std::uint8_t{ 0xFF });
    m_memory_written = false;
    m_restart = bank;
  }

  std::snprintf(line, sizeof line, "frame %u %02x%02x%02x %s reply %c", static_cast<unsigned>(m_frame_number),
                frame.bank, frame.address_high, frame.address_low, verdict_name(verdict), reply);
  note(line);

  // This frame's output shares one start time and leaves in this order: garbled byte, stray bytes,
  // reply, extra accepts.
  const pc::Nanos not_before = reply_time();
  send_garbled_at(m_frame_number, not_before);
  send_stray_at(m_frame_number, not_before);
  send(std::string_view(reinterpret_cast<const char*>(&reply), 1), not_before);
  send_extra_at(m_frame_number, not_before);
}

void
Kt9Loader::end_transfer()
{
  m_mode = LoaderMode::closing;
  note("end of transfer");
  write_files();
  send(k_closing_text, reply_time());
  when_sent([this] {
    m_mode = LoaderMode::command;
    // home_rate is set here, since loader mode is reached only from command mode; any partial
    // command line is dropped.
    m_format = pc::line_format(*m_options.home_rate);
    m_command.reset();
    note("command mode");
  });
}

void
Kt9Loader::send_stray_at(FaultPoint at, pc::Nanos not_before)
{
  for (const StrayBytes& stray : m_options.stray) {
    if (stray.at == at) {
      send(stray.bytes.empty() ? stray_bytes(stray.count, m_stray_sent) : stray.bytes, not_before);
    }
  }
}

// A byte sent at half the loader's rate, chosen so that a receiver at the
// loader's own setting reads '?' (flagged with a framing error).
void
Kt9Loader::send_garbled_at(FaultPoint at, pc::Nanos not_before)
{
  // Tries data values from 0 upward and sends the first that the device's own receiver reads as
  // '?'; if none does, nothing is sent.
  const pc::LineFormat other = pc::line_format(k_loader_rate / 2);
  for (const FaultPoint garbled : m_options.garbled_accepts) {
    if (garbled != at) {
      continue;
    }
    for (unsigned data = 0; data < 256; ++data) {
      const auto byte = static_cast<char>(data);
      if (pc::receive_as(pc::LineByte{ static_cast<std::uint8_t>(data), other }, m_format).data == '?') {
        send(std::string_view(&byte, 1), not_before, other);
        break;
      }
    }
  }
}

// Just after the frame's start byte: its last byte ends 20 characters from
// now, if the tool sends them back to back.
void
Kt9Loader::send_early_accepts(FaultPoint frame)
{
  const pc::Nanos spacing = pc::char_time(m_format);
  // With character time T and lead B, the '?' starts at now + 19T - B and so arrives B before the
  // frame's last byte at now + 20T; the max keeps it from starting in the past.
  const pc::Nanos frame_end = m_scheduler->now() + static_cast<pc::Nanos>(k_frame_size - 1) * spacing;
  for (const EarlyAccept& early : m_options.early_accepts) {
    if (early.frame == frame) {
      // A byte is delivered one character time after it starts.
      send("?", std::max(m_scheduler->now(), frame_end - early.before - spacing));
    }
  }
}

void
Kt9Loader::send_extra_at(FaultPoint at, pc::Nanos not_before)
{
  for (const FaultPoint extra : m_options.extra_accepts) {
    if (extra == at) {
      send("?", not_before);
    }
  }
}

void
Kt9Loader::send(std::string_view bytes, pc::Nanos not_before, std::optional<pc::LineFormat> format)
{
  const pc::LineFormat sent_as = format.value_or(m_format);
  // Bytes queue behind whatever is still on the wire; each is delivered as its character time
  // ends. Example: free at 100, not_before 50, spacing 10, so "ab" arrives at 110 and 120.
  m_tx_free_at = std::max(m_tx_free_at, not_before);
  const pc::Nanos spacing = pc::char_time(sent_as);
  for (const char ch : bytes) {
    m_tx_free_at += spacing;
    const pc::LineByte byte{ static_cast<std::uint8_t>(ch), sent_as };
    m_events.schedule_at(m_tx_free_at, [this, byte] { m_line->deliver(byte); });
  }
}

pc::Nanos
Kt9Loader::reply_time() const
{
  return m_scheduler->now() + m_options.turnaround;
}

void
Kt9Loader::when_sent(std::function<void()> action)
{
  // The max keeps the action from being scheduled in the past when the line has been idle.
  m_events.schedule_at(std::max(m_tx_free_at, m_scheduler->now()), std::move(action));
}

void
Kt9Loader::note(std::string_view text)
{
  char stamp[32];
  // note can run before attach, when there is no clock yet; such lines are stamped 0.
  const pc::Nanos now = m_scheduler != nullptr ? m_scheduler->now() : 0;
  std::snprintf(stamp, sizeof stamp, "%12.3f ms  ", static_cast<double>(now) / static_cast<double>(pc::k_millisecond));
  m_log += stamp;
  m_log += text;
  m_log += '\n';
}

void
Kt9Loader::write_image()
{
  // A path that failed once is not tried again: the user hears of it once.
  if (!m_options.image_path.empty() && !m_image_failed) {
    m_memory_written = write_file(m_options.image_path, m_memory.data(), m_memory.size());
    m_image_failed = !m_memory_written;
  }
}

void
Kt9Loader::write_log()
{
  if (!m_options.log_path.empty() && !m_log_failed) {
    m_log_failed = !write_file(m_options.log_path, m_log.data(), m_log.size());
  }
}

void
Kt9Loader::write_files()
{
  write_image();
  write_log();
}

void
Kt9Loader::shutdown()
{
  // The log is rewritten unless it failed before; the image only when memory changed since its
  // last successful write, or if it was never written.
  write_log();
  if (!m_memory_written) {
    write_image();
  }
}

} // namespace kt9
