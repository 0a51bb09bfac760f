#include "pc/output_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

namespace {

constexpr std::size_t k_header_size = sizeof k_trace_header - 1;

bool
fail(std::string& why, const std::string& text)
{
  why = text;
  return false;
}

bool
fail_errno(std::string& why, const char* what, int error)
{
  std::string text = what;
  text.append(" (").append(std::strerror(error)).append(")");
  return fail(why, text);
}

// A new file can be made there: the directory exists and we may write to it.
bool
check_new_file(const std::string& path, std::string& why)
{
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::filesystem::path directory = parent.empty() ? std::filesystem::path(".") : parent;
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    return fail_errno(why, "cannot be created", errno);
  }
  return true;
}

// The first bytes of an open regular file say whether it is ours to overwrite.
bool
holds_nothing_or_a_trace(int fd)
{
  char head[k_header_size];
  ssize_t got = 0;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  return got == 0 || (got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, k_trace_header, sizeof head) == 0);
}

const char* const k_not_ours = "holds something other than a tavisro trace and is not overwritten";

bool
check_regular_trace(const std::string& path, std::string& why)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return fail_errno(why, "cannot be read to see whether it is a trace", errno);
  }
  const bool ours = holds_nothing_or_a_trace(fd);
  ::close(fd);
  if (!ours) {
    return fail(why, k_not_ours);
  }
  if (::access(path.c_str(), W_OK) != 0) {
    return fail_errno(why, "cannot be written", errno);
  }
  return true;
}

// Opens an existing trace path for writing without waiting and without
// emptying it; checks it again on the descriptor actually opened.
int
open_existing_trace(const std::string& path, std::string& why)
{
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EISDIR || errno == ENXIO)) {
    // A FIFO or device we may only write; a FIFO without a reader gives ENXIO.
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) {
    fail_errno(why, errno == ENXIO ? "has no reader" : "cannot be written", errno);
    return -1;
  }
  struct stat status
  {};
  if (::fstat(fd, &status) != 0) {
    fail_errno(why, "cannot be written", errno);
    ::close(fd);
    return -1;
  }
  if (S_ISREG(status.st_mode)) {
    if (!holds_nothing_or_a_trace(fd)) {
      fail(why, k_not_ours);
      ::close(fd);
      return -1;
    }
    if (::ftruncate(fd, 0) != 0) {
      fail_errno(why, "cannot be emptied", errno);
      ::close(fd);
      return -1;
    }
  } else if (S_ISFIFO(status.st_mode) && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR) {
    // Opened for reading too, a FIFO never lacks a reader: ask again as a writer.
    ::close(fd);
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      fail_errno(why, errno == ENXIO ? "has no reader" : "cannot be written", errno);
      return -1;
    }
  } else if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
    fail(why, "is neither a file, a FIFO nor a character device");
    ::close(fd);
    return -1;
  }
  // Opened without waiting; written with waiting, like any output.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

} // namespace

bool
check_output_path(const std::string& path, std::string& why)
{
  struct stat status
  {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      return fail_errno(why, "cannot be written", errno);
    }
    return check_new_file(path, why);
  }
  if (S_ISDIR(status.st_mode)) {
    return fail(why, "is a directory");
  }
  if (S_ISFIFO(status.st_mode)) {
    return fail(why, "is a FIFO; its writer would wait for a reader");
  }
  if (::access(path.c_str(), W_OK) != 0) {
    return fail_errno(why, "cannot be written", errno);
  }
  return true;
}

bool
check_trace_path(const std::string& path, std::string& why)
{
  struct stat status
  {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) {
      return fail_errno(why, "cannot be written", errno);
    }
    return check_new_file(path, why);
  }
  if (S_ISDIR(status.st_mode)) {
    return fail(why, "is a directory");
  }
  if (S_ISREG(status.st_mode)) {
    return check_regular_trace(path, why);
  }
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
    return fail(why, "is neither a file, a FIFO nor a character device");
  }
  if (::access(path.c_str(), W_OK) != 0) {
    return fail_errno(why, "cannot be written", errno);
  }
  return true;
}

std::FILE*
open_trace_file(const std::string& path, std::string& why)
{
  bool created = true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open_existing_trace(path, why);
    if (fd < 0) {
      return nullptr;
    }
  } else if (fd < 0) {
    fail_errno(why, "cannot be created", errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    fail_errno(why, "cannot be written", errno);
    ::close(fd);
  } else if (std::fputs(k_trace_header, file) == EOF || std::fflush(file) != 0) {
    fail_errno(why, "cannot be written", errno);
    std::fclose(file);
    file = nullptr;
  }
  if (file == nullptr && created) {
    ::unlink(path.c_str());
  }
  return file;
}

} // namespace pc
