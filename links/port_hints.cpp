#include "links/port_hints.h"

#include <cerrno>
#include <cstring>

namespace links {

std::string
open_failure_text(std::string_view path, int error)
{
  std::string text(path);
  text += ": ";
  text += std::strerror(error);
  if (error == EBUSY) {
    text += " (in use by another program)";
  }
  return text;
}

std::string
open_failure_hint(std::string_view path, int error)
{
  const std::string where(path);
  switch (error) {
    case EACCES:
    case EPERM:
      return "hint: you may not use " + where +
             ": add yourself to the group that owns it (dialout on most systems: sudo usermod -aG dialout $USER), "
             "then log in again";
    case EBUSY:
      return "hint: another program holds " + where +
             ", often ModemManager probing a new adapter, or a terminal program; fuser -v " + where +
             " names it: end it, or stop ModemManager (sudo systemctl stop ModemManager)";
    case ENODEV:
    case ENXIO:
      return "hint: no device behind " + where +
             ": an adapter unplugged a moment ago, or a /dev/ttyS* port the kernel does not have (dmesg | grep ttyS "
             "lists those present)";
    case ENOENT:
      return "hint: nothing is there: the adapter is unplugged, came back under another name (ls -l "
             "/dev/serial/by-id/), or brltty took it (remove brltty where no braille display is used)";
    case EIO:
      return "hint: " + where +
             " does not answer: a /dev/ttyS* port with no UART behind it (dmesg | grep ttyS lists those "
             "present), or an adapter that needs plugging in again";
    default:
      return {};
  }
}

std::string
device_failure_hint(std::string_view path, int error)
{
  switch (error) {
    case EIO:
    case ENODEV:
    case ENXIO:
      return "hint: " + std::string(path) +
             " hung up (an adapter unplugged or reset): the COM port hears nothing more; end the run with Escape or "
             "Ctrl-C if it waits, plug the adapter in again, find its name (ls -l /dev/serial/by-id/), start again";
    default:
      return {};
  }
}

} // namespace links
