// Sending RomImage to the KT9 loader: one BlockFrame per non-empty 16-byte
// block, each answered by one BlockReply byte.
#pragma once

#include <cstdint>

namespace app {

// The device's one-byte answer to a frame.
enum class BlockReply : std::uint8_t
{
  Accepted = '?',    // go on with the next block
  Resend = 'E',      // send the same block again
  RestartBank = 'b', // start again at the first block of the frame's bank
};

// What a byte that answers a frame means to the transfer.
enum class ReplyMeaning : std::uint8_t
{
  Accepted,    // BlockReply::Accepted
  Resend,      // BlockReply::Resend
  RestartBank, // BlockReply::RestartBank
  Unknown,     // any other byte: no answer, the wait for one goes on
};

// The meaning of `byte`, taken as the answer to a frame (bytes the device
// sent before it had the whole frame are the caller's to pass over).
ReplyMeaning classify_reply(std::uint8_t byte);

inline constexpr std::uint8_t k_frame_start = '!';
inline constexpr std::uint16_t k_block_size = 16;
inline constexpr std::uint16_t k_frame_size = 21;

// The 21 bytes of the frame for the block at `address` (a multiple of 16).
struct BlockFrame
{
  std::uint8_t start;
  std::uint8_t bank;
  std::uint8_t address_high;
  std::uint8_t address_low;
  std::uint8_t data[k_block_size];
  std::uint8_t sum;
};
static_assert(sizeof(BlockFrame) == k_frame_size);

BlockFrame make_block_frame(std::uint16_t address);

// Sends every non-empty block, the end marker, prints the outcome and ends
// the process; never returns.
[[noreturn]] void transfer_image();

// Number of blocks of RomImage that hold anything but FFh.
double count_used_blocks();
// The same for the blocks below `end` (at most 10000h): after a restart in
// the upper half, the blocks of the lower half that count as done.
double count_used_blocks_below(std::uint32_t end);

// Prints the progress line and sends the frame of the block at `address`;
// returns the frame's bank (0 or 1).
std::uint8_t send_block_frame(std::uint16_t address);

// The next byte from channel A; ends the process when Escape is pressed while waiting.
std::uint8_t await_block_reply();

// End marker, the device's last bytes, completion messages, exit.
[[noreturn]] void finish_transfer();

// The percentage the progress line shows: rounded to a whole number with a
// half going up (1 of 8 is 13), which the C library's "%3.0f" would not do.
double progress_percent(double done, double total);

} // namespace app
