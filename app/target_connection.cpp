#include "app/target_connection.h"

#include "app/exit_status.h"
#include "console/delay.h"
#include "console/echo.h"
#include "platform/program_layout.h"
#include "platform/runtime.h"
#include "serial/dos_calls.h"
#include "serial/line_setup.h"
#include "serial/receive_channel.h"
#include "serial/transmit.h"

#include <cstring>

namespace app {

std::int16_t com_port = 1;

namespace {

// Receive storage of channel A: the tool's own 1,000 bytes, handed to the driver by far address.
const pc::FarPtr k_receive_storage = pc::far(pc::layout::app_data_segment(), 0x0000);
constexpr std::uint16_t k_receive_capacity = 1000;
static_assert(k_receive_capacity <= pc::layout::k_app_data_size);

constexpr std::uint8_t k_carriage_return = 0x0D;
constexpr char k_loader_request[] = "Download\r\r";
constexpr char k_loader_ready[] = "load...";

constexpr std::uint16_t k_reply_limit = 200;
constexpr std::uint16_t k_empty_poll_limit = 50;

// Pauses, in delay units.
constexpr std::uint16_t k_before_wake_up = 50;
constexpr std::uint16_t k_after_wake_up = 100;
constexpr std::uint16_t k_after_empty_poll = 10;
constexpr std::uint16_t k_around_rate_switch = 400;

// DOS's Ctrl-Break exit: DOS runs it at its next check after a Ctrl-Break
// (on our PC, after the host asked the run to end).
constexpr std::uint8_t k_ctrl_break_vector = 0x23;

std::int16_t typed_port = 0;

// Bytes received after the loader request of the current attempt; the
// extra byte keeps a zero behind the last one that can be stored.
std::uint8_t ReplyText[k_reply_limit + 1];
std::uint16_t reply_fill = 0;

// True from the end of a successful ser_open to the end of ser_close: a
// break in between closes again, so the hardware is always given back whole.
bool channel_open = false;
bool ctrl_break_hooked = false;
pc::FarPtr saved_ctrl_break{};
// Set once the run knows how it ends (complete, not responding, Escape, no
// port, a break): a Ctrl-Break after that changes neither outcome nor status.
bool outcome_decided = false;

// What an outcome prints and ends with.
struct Ending
{
  const char* german;
  const char* english;
  bool closed_before_messages;
  int status;
};

// In the order of Outcome.
constexpr Ending k_endings[] = {
  { "\nfertig!\n", "download complete!\n", false, k_status_success },
  { "KT9 reagiert nicht!\n", "KT9 not responding!\n", false, k_status_no_device },
  { "\nProgramm abgebrochen!\n", "\naborted by user!\n", true, k_status_aborted },
};
static_assert(k_endings[static_cast<int>(Outcome::Complete)].status == k_status_success);
static_assert(k_endings[static_cast<int>(Outcome::NotResponding)].status == k_status_no_device);
static_assert(k_endings[static_cast<int>(Outcome::AbortedByUser)].status == k_status_aborted);

void
line_8n1(std::uint16_t rate)
{
  serial::ser_setup(static_cast<std::uint16_t>(com_port), rate, 8, 'N', 1, 0, 0);
}

// The run now knows how it ends: from here on a Ctrl-Break is ignored, so
// the ending goes through as begun.
void
decide_outcome()
{
  outcome_decided = true;
}

// Closes channel A if it is open; marks it closed only once ser_close is
// done, so a break that cut a close short closes it again.
void
close_target_port()
{
  if (!channel_open) {
    return;
  }
  serial::ser_close();
  channel_open = false;
}

// Puts DOS's Ctrl-Break vector back and ends the process. Every exit of the
// device phase goes through here, after closing the channel.
[[noreturn]] void
end_device_phase(int status)
{
  if (ctrl_break_hooked) {
    serial::dos_call::set_vector(k_ctrl_break_vector, saved_ctrl_break);
    ctrl_break_hooked = false;
  }
  pc::dos_exit(status);
}

// A Ctrl-Break in the device phase (Ctrl-C or a signal on the host) ends
// the run as Escape does. Once the run has decided how it ends, the break is
// ignored and DOS goes on with the call it interrupted, so that ending is
// finished as begun.
void
on_ctrl_break()
{
  if (outcome_decided) {
    return;
  }
  end_run(Outcome::AbortedByUser);
}

// From here to the end of the run DOS's Ctrl-Break exit is the tool's.
void
hook_ctrl_break()
{
  saved_ctrl_break = serial::dos_call::get_vector(k_ctrl_break_vector);
  serial::dos_call::set_vector(k_ctrl_break_vector, pc::far_entry(&on_ctrl_break));
  ctrl_break_hooked = true;
}

[[noreturn]] void
port_not_found()
{
  decide_outcome();
  pc::con_printf("\nCOM%d nicht vorhanden!", typed_port);
  pc::con_printf("\nCOM%d not found!", typed_port);
  end_device_phase(k_status_usage_port);
}

// One attempt's reply: true once "load..." has been seen, false when the
// attempt gives up (50 empty polls or 200 bytes).
bool
collect_reply()
{
  std::memset(ReplyText, 0, sizeof ReplyText);
  reply_fill = 0;
  std::uint16_t empty_polls = 0;
  while (empty_polls < k_empty_poll_limit) {
    std::uint8_t byte = 0;
    if (serial::ser_read(&byte, 1) == 0) {
      console::delay_ms(k_after_empty_poll);
      ++empty_polls;
      continue;
    }
    ReplyText[reply_fill++] = byte;
    console::show_rx_byte(byte);
    if (reply_fill == k_reply_limit) {
      return false;
    }
    if (std::strstr(reinterpret_cast<const char*>(ReplyText), k_loader_ready) != nullptr) {
      return true;
    }
  }
  return false;
}

} // namespace

void
connect_target()
{
  open_target_port();
  search_rate();
  enter_transfer_rate();
}

void
open_target_port()
{
  typed_port = com_port;
  outcome_decided = false;
  std::uint16_t mask = 0;
  std::uint16_t vector = 0;
  std::uint16_t controller = 0;
  if (com_port == 13) {
    com_port = 3;
    mask = 0xFB;
    vector = 0x72;
    controller = 0xA0;
  } else if (com_port == 14) {
    com_port = 4;
    mask = 0xF7;
    vector = 0x73;
    controller = 0xA0;
  }
  if (com_port < 1 || com_port > 4) {
    port_not_found();
  }
  // Before the open: a break at any DOS call after it finds the handler
  // that closes the channel, not DOS's own exit that would leave it open.
  hook_ctrl_break();
  if (serial::ser_open(static_cast<std::uint16_t>(com_port), k_receive_storage, k_receive_capacity, 0, mask, vector,
                       controller) != 0) {
    port_not_found();
  }
  channel_open = true;
}

void
send_byte(std::uint8_t byte)
{
  serial::ser_putc(static_cast<std::uint16_t>(com_port), byte);
}

void
wait_until_sent()
{
  serial::ser_drain(static_cast<std::uint16_t>(com_port));
}

bool
all_sent()
{
  return serial::ser_sent(static_cast<std::uint16_t>(com_port)) == 1;
}

void
end_run(Outcome outcome)
{
  const Ending& ending = k_endings[static_cast<int>(outcome)];
  decide_outcome();
  if (ending.closed_before_messages) {
    close_target_port();
  }
  pc::con_printf("%s", ending.german);
  pc::con_printf("%s", ending.english);
  close_target_port();
  end_device_phase(ending.status);
}

void
drain_echo()
{
  std::uint8_t byte = 0;
  while (serial::ser_read(&byte, 1) != 0) {
    console::show_rx_byte(byte);
  }
}

void
search_rate()
{
  for (const std::uint16_t* rate = BaudRateTable; *rate != 0; ++rate) {
    pc::con_printf("\nVersuche Kommunikation mit %u Baud\n", unsigned{ *rate });
    pc::con_printf("Try communication at %u Baud\n", unsigned{ *rate });
    line_8n1(*rate);
    for (int wake_up = 0; wake_up < 3; ++wake_up) {
      console::delay_ms(k_before_wake_up);
      send_byte(k_carriage_return);
      console::delay_ms(k_after_wake_up);
      drain_echo();
    }
    for (const char* c = k_loader_request; *c != '\0'; ++c) {
      send_byte(static_cast<std::uint8_t>(*c));
    }
    if (collect_reply()) {
      return;
    }
  }
  end_run(Outcome::NotResponding);
}

void
enter_transfer_rate()
{
  pc::con_printf("\nProgrammierung des KT9 gestartet,\n");
  pc::con_printf("ACHTUNG: KT9 und PC jetzt nicht ausschalten!!!\n");
  pc::con_printf("Programm kann bei Nichtreaktion mit Escape (ESC) abgebrochen werden\n\n");
  pc::con_printf("Downloading program to KT9 started\n");
  pc::con_printf("ATTENTION: Don't turn off  KT9 and PC!!!\n");
  pc::con_printf("you can leave program with Escape (ESC) if communication breaks down\n\n");
  console::delay_ms(k_around_rate_switch);
  line_8n1(k_transfer_rate);
  // From here on a byte the UART flagged (another rate, noise) is kept as
  // FFh: whatever it reads, it is never a frame's answer.
  serial::ser_set_error_flag(1);
  console::delay_ms(k_around_rate_switch);
  drain_echo();
  pc::con_printf("\n");
}

} // namespace app
