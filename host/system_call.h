// The one place where system calls interrupted by a signal are retried and
// "would block" is told from failure. A wait that a signal is meant to end
// (a ppoll or poll whose caller then looks at the signal) is not retried here:
// such a caller says so where it waits.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace host {

// value: the call's non-negative result, or -1; error: 0, EAGAIN (would
// block), or the call's errno.
struct SysResult
{
  long value = 0;
  int error = 0;
};

// Runs `call` (returning a negative value and setting errno on failure) until
// a signal no longer interrupts it.
template <typename Call>
SysResult
sys(Call call)
{
  for (;;) {
    const auto result = call();
    if (result >= 0) {
      return { static_cast<long>(result), 0 };
    }
    if (errno != EINTR) {
      return { -1, errno == EWOULDBLOCK ? EAGAIN : errno };
    }
  }
}

// "WHAT: " and the text of errno, for a message about a call that failed.
inline std::string
errno_message(std::string_view what)
{
  return std::string(what) + ": " + std::strerror(errno);
}

} // namespace host
