#include "app/block_transfer.h"

#include "app/rom_image.h"
#include "app/target_connection.h"
#include "console/delay.h"
#include "console/keyboard.h"
#include "platform/runtime.h"
#include "serial/receive_channel.h"

#include <cmath>

namespace app {

namespace {

constexpr std::uint8_t k_empty_byte = 0xFF;
constexpr std::uint8_t k_end_marker = '.';
constexpr std::uint16_t k_after_frame = 2;
constexpr std::uint16_t k_after_end_marker = 55;
constexpr std::uint16_t k_upper_half = 0x8000;

double blocks_total = 0.0;
double blocks_done = 0.0;
// Bytes that were already in the ring when the frame's last stop bit had
// left the UART: the device sent them before it could have the whole frame,
// so none of them is this frame's reply (a second '?' for the previous frame
// would otherwise shift every later reply by one frame, and a stray '?'
// before an 'E' would pass for acceptance).
std::uint16_t stale_bytes = 0;

// Counts the stale bytes once the frame has left the UART; false until then.
bool
count_stale_bytes_once_sent()
{
  if (!all_sent()) {
    return false;
  }
  stale_bytes = serial::ser_status(nullptr);
  return true;
}

bool
block_is_empty(std::uint16_t address)
{
  for (std::uint16_t i = 0; i < k_block_size; ++i) {
    if (rom_image()[static_cast<std::uint16_t>(address + i)] != k_empty_byte) {
      return false;
    }
  }
  return true;
}

// Sends the frame of the block at `address` until the device accepts one and
// returns the accepted block's address: after a restart, a block of the
// restarted bank.
std::uint16_t
send_until_accepted(std::uint16_t address)
{
  std::uint8_t bank = send_block_frame(address);
  for (;;) {
    const std::uint8_t reply = await_block_reply();
    pc::con_printf("%c", reply);
    if (stale_bytes > 0) {
      --stale_bytes; // sent before the device had the whole frame
      continue;
    }
    switch (classify_reply(reply)) {
      case ReplyMeaning::Accepted:
        // An empty block goes out only as a restart's first block; the
        // share shown is of the image's own blocks.
        if (!block_is_empty(address)) {
          blocks_done += 1.0;
        }
        return address;
      case ReplyMeaning::Resend:
        pc::con_printf("\n");
        break;
      case ReplyMeaning::RestartBank:
        pc::con_printf("\n");
        // The restart block goes out at once, even when it is empty.
        address = bank == 1 ? k_upper_half : 0;
        // The lower half's own blocks stay done, not a fixed 2048 of them:
        // a sparse image would show far more than 100 percent.
        blocks_done = count_used_blocks_below(address);
        break;
      case ReplyMeaning::Unknown:
        // Not an answer (noise, the loader's chatter): shown, and the wait
        // for this frame's answer goes on.
        continue;
    }
    bank = send_block_frame(address);
  }
}

} // namespace

ReplyMeaning
classify_reply(std::uint8_t byte)
{
  switch (static_cast<BlockReply>(byte)) {
    case BlockReply::Accepted:
      return ReplyMeaning::Accepted;
    case BlockReply::Resend:
      return ReplyMeaning::Resend;
    case BlockReply::RestartBank:
      return ReplyMeaning::RestartBank;
  }
  return ReplyMeaning::Unknown;
}

double
progress_percent(double done, double total)
{
  return std::floor(done / total * 100.0 + 0.5);
}

BlockFrame
make_block_frame(std::uint16_t address)
{
  BlockFrame frame{};
  frame.start = k_frame_start;
  frame.bank = (address & 0x8000u) != 0 ? 1 : 0;
  frame.address_high = static_cast<std::uint8_t>((address >> 8) & 0x7Fu);
  frame.address_low = static_cast<std::uint8_t>(address & 0xFFu);
  std::uint8_t sum = static_cast<std::uint8_t>(frame.bank + frame.address_high + frame.address_low);
  for (std::uint16_t i = 0; i < k_block_size; ++i) {
    frame.data[i] = rom_image()[static_cast<std::uint16_t>(address + i)];
    sum = static_cast<std::uint8_t>(sum + frame.data[i]);
  }
  frame.sum = sum;
  return frame;
}

double
count_used_blocks()
{
  return count_used_blocks_below(RomImage::k_size);
}

double
count_used_blocks_below(std::uint32_t end)
{
  double used = 0.0;
  for (std::uint32_t address = 0; address < end && address < RomImage::k_size; address += k_block_size) {
    if (!block_is_empty(static_cast<std::uint16_t>(address))) {
      used += 1.0;
    }
  }
  return used;
}

std::uint8_t
send_block_frame(std::uint16_t address)
{
  const BlockFrame frame = make_block_frame(address);
  send_byte(frame.start);
  // The progress line goes out between the start byte and the bank byte.
  pc::con_printf("\r%3.0f%%  (%2.2x%2.2x%2.2x) ", progress_percent(blocks_done, blocks_total), unsigned{ frame.bank },
                 unsigned{ frame.address_high }, unsigned{ frame.address_low });
  send_byte(frame.bank);
  send_byte(frame.address_high);
  send_byte(frame.address_low);
  for (const std::uint8_t byte : frame.data) {
    send_byte(byte);
  }
  send_byte(frame.sum);
  // The pause starts with the sum in the UART; the stale bytes are counted
  // during it, once the frame is out: two characters of it are still to
  // come when the pause starts, and whatever arrives meanwhile was sent
  // before the device could answer. A reply takes a whole character after
  // that, more than the pause's 1/16 unit between two looks.
  if (!console::delay_ms_watching(k_after_frame, count_stale_bytes_once_sent)) {
    wait_until_sent();
    stale_bytes = serial::ser_status(nullptr);
  }
  return frame.bank;
}

std::uint8_t
await_block_reply()
{
  for (;;) {
    if (console::key_ready() != 0 && console::key_read() == console::k_key_escape) {
      end_run(Outcome::AbortedByUser);
    }
    std::uint8_t byte = 0;
    if (serial::ser_read(&byte, 1) != 0) {
      return byte;
    }
  }
}

void
finish_transfer()
{
  for (int i = 0; i < 3; ++i) {
    send_byte(k_end_marker);
  }
  console::delay_ms(k_after_end_marker);
  drain_echo();
  end_run(Outcome::Complete);
}

void
transfer_image()
{
  blocks_total = count_used_blocks();
  blocks_done = 0.0;
  std::uint16_t address = 0;
  do {
    if (!block_is_empty(address)) {
      address = send_until_accepted(address);
    }
    address = static_cast<std::uint16_t>(address + k_block_size);
  } while (address != 0);
  finish_transfer();
}

} // namespace app
