#include "dos/dos_errors.h"

namespace dos {

namespace {

struct ErrorText
{
  int error;
  const char* text;
};

constexpr ErrorText k_texts[] = {
  { k_enoent, "No such file or directory" }, { k_e2big, "Argument list too long" },
  { k_enoexec, "Exec format error" },        { k_ebadf, "Bad file descriptor" },
  { k_enomem, "Cannot allocate memory" },    { k_eacces, "Permission denied" },
  { k_exdev, "Invalid cross-device link" },  { k_einval, "Invalid argument" },
  { k_emfile, "Too many open files" },
};

// DOS error codes (INT 21h, carry set) by number.
constexpr std::uint16_t k_file_not_found = 0x02;
constexpr std::uint16_t k_path_not_found = 0x03;
constexpr std::uint16_t k_too_many_open_files = 0x04;
constexpr std::uint16_t k_access_denied = 0x05;
constexpr std::uint16_t k_invalid_handle = 0x06;
constexpr std::uint16_t k_memory_blocks_destroyed = 0x07;
constexpr std::uint16_t k_insufficient_memory = 0x08;
constexpr std::uint16_t k_invalid_memory_block = 0x09;
constexpr std::uint16_t k_bad_environment = 0x0A;
constexpr std::uint16_t k_bad_format = 0x0B;
constexpr std::uint16_t k_invalid_drive = 0x0F;
constexpr std::uint16_t k_current_directory = 0x10;
constexpr std::uint16_t k_not_same_device = 0x11;
constexpr std::uint16_t k_no_more_files = 0x12;
// Write protect, drive not ready, sector not found, general failure, sharing
// and lock violations ...: the disk could not be used.
constexpr std::uint16_t k_first_device_error = 0x13;
constexpr std::uint16_t k_last_device_error = 0x24;

} // namespace

int
errno_for_dos_error(std::uint16_t dos_error)
{
  switch (dos_error) {
    case k_file_not_found:
    case k_path_not_found:
    case k_invalid_drive:
    case k_no_more_files:
      return k_enoent;
    case k_too_many_open_files:
      return k_emfile;
    case k_access_denied:
    case k_current_directory:
      return k_eacces;
    case k_invalid_handle:
      return k_ebadf;
    case k_memory_blocks_destroyed:
    case k_insufficient_memory:
    case k_invalid_memory_block:
      return k_enomem;
    case k_bad_environment:
      return k_e2big;
    case k_bad_format:
      return k_enoexec;
    case k_not_same_device:
      return k_exdev;
    default:
      break;
  }
  if (dos_error >= k_first_device_error && dos_error <= k_last_device_error) {
    return k_eacces;
  }
  return k_einval;
}

const char*
error_text(int error)
{
  for (const ErrorText& entry : k_texts) {
    if (entry.error == error) {
      return entry.text;
    }
  }
  static char unknown[32] = "Unknown error ";
  constexpr int k_prefix = 14;
  char digits[12];
  int count = 0;
  unsigned magnitude = error < 0 ? 0u - static_cast<unsigned>(error) : static_cast<unsigned>(error);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int at = k_prefix;
  if (error < 0) {
    unknown[at++] = '-';
  }
  while (count > 0) {
    unknown[at++] = digits[--count];
  }
  unknown[at] = '\0';
  return unknown;
}

} // namespace dos
