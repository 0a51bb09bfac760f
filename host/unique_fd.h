// Owns one file descriptor and closes it exactly once.
#pragma once

#include <unistd.h>
#include <utility>

namespace host {

class UniqueFd
{
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd)
    : m_fd(fd)
  {
  }
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept
    : m_fd(other.release())
  {
  }
  UniqueFd& operator=(UniqueFd&& other) noexcept
  {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  // Hands the descriptor over without closing it; -1 when none is held.
  int release() { return std::exchange(m_fd, -1); }
  // Closes the descriptor held (if any) and takes `fd`. A failing close is not
  // retried: on Linux the descriptor is gone either way.
  void reset(int fd = -1)
  {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = fd;
  }

private:
  int m_fd = -1;
};

} // namespace host
