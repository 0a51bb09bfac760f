#include "pc/output_files.h"

#include "host/system_call.h"
#include "host/unique_fd.h"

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
  const host::SysResult got = host::sys([&] { return ::pread(fd, head, sizeof head, 0); });
  return got.value == 0 ||
         (got.value == static_cast<long>(sizeof head) && std::memcmp(head, k_trace_header, sizeof head) == 0);
}

const char* const k_not_ours = "holds something other than a tavisro trace and is not overwritten";

bool
check_writable(const std::string& path, std::string& why)
{
  if (::access(path.c_str(), W_OK) != 0) {
    return fail_errno(why, "cannot be written", errno);
  }
  return true;
}

bool
check_regular_trace(const std::string& path, std::string& why)
{
  const host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    return fail_errno(why, "cannot be read to see whether it is a trace", errno);
  }
  if (!holds_nothing_or_a_trace(fd.get())) {
    return fail(why, k_not_ours);
  }
  return check_writable(path, why);
}

// Opens `path` for writing only, without waiting: a FIFO without a reader
// is refused (ENXIO) rather than waited for.
host::UniqueFd
open_as_writer(const std::string& path, std::string& why)
{
  host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    fail_errno(why, errno == ENXIO ? "has no reader" : "cannot be written", errno);
  }
  return fd;
}

// Checks the file open on `fd` again, as check_trace_path did by its path;
// empties a trace of ours.
bool
take_existing_trace(int fd, const struct stat& status, std::string& why)
{
  if (S_ISREG(status.st_mode)) {
    if (!holds_nothing_or_a_trace(fd)) {
      return fail(why, k_not_ours);
    }
    if (::ftruncate(fd, 0) != 0) {
      return fail_errno(why, "cannot be emptied", errno);
    }
    return true;
  }
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
    return fail(why, "is neither a file, a FIFO nor a character device");
  }
  return true;
}

// Opens an existing trace path for writing without waiting; checks it again
// on the descriptor actually opened before it empties a trace of ours.
host::UniqueFd
open_existing_trace(const std::string& path, std::string& why)
{
  host::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() && (errno == EACCES || errno == EISDIR || errno == ENXIO)) {
    // A FIFO or device we may only write; a FIFO without a reader gives ENXIO.
    fd = open_as_writer(path, why);
  } else if (!fd.valid()) {
    fail_errno(why, "cannot be written", errno);
  }
  if (!fd.valid()) {
    return fd;
  }
  struct stat status
  {};
  if (::fstat(fd.get(), &status) != 0) {
    fail_errno(why, "cannot be written", errno);
    return {};
  }
  if (!take_existing_trace(fd.get(), status, why)) {
    return {};
  }
  if (S_ISFIFO(status.st_mode) && (::fcntl(fd.get(), F_GETFL) & O_ACCMODE) == O_RDWR) {
    // Opened for reading too, a FIFO never lacks a reader: let go of it
    // first, then ask again as a writer.
    fd.reset();
    fd = open_as_writer(path, why);
  }
  if (fd.valid()) {
    // Opened without waiting; written with waiting, like any output.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

// Whether an existing output that is not a directory may be written: any
// but a FIFO, whose writer would wait for a reader.
bool
check_existing_output(const std::string& path, const struct stat& status, std::string& why)
{
  if (S_ISFIFO(status.st_mode)) {
    return fail(why, "is a FIFO; its writer would wait for a reader");
  }
  return check_writable(path, why);
}

// Whether an existing trace path that is not a directory may be written: a
// trace of ours or an empty file, a FIFO or a character device.
bool
check_existing_trace(const std::string& path, const struct stat& status, std::string& why)
{
  if (S_ISREG(status.st_mode)) {
    return check_regular_trace(path, why);
  }
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
    return fail(why, "is neither a file, a FIFO nor a character device");
  }
  return check_writable(path, why);
}

using ExistingCheck = bool (*)(const std::string& path, const struct stat& status, std::string& why);

// What every output shares: a missing file must be creatable, a directory is
// refused; anything else is `check_existing`'s to judge.
bool
check_path(const std::string& path, std::string& why, ExistingCheck check_existing)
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
  return check_existing(path, status, why);
}

} // namespace

bool
check_output_path(const std::string& path, std::string& why)
{
  struct stat link
  {};
  struct stat target
  {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) != 0 &&
      errno == ENOENT) {
    return fail(why, "is a symbolic link to nothing; its target would be created wherever it points");
  }
  return check_path(path, why, check_existing_output);
}

bool
same_file(const std::string& a, const std::string& b)
{
  struct stat first
  {};
  struct stat second
  {};
  const bool a_exists = ::stat(a.c_str(), &first) == 0;
  const bool b_exists = ::stat(b.c_str(), &second) == 0;
  if (a_exists || b_exists) {
    return a_exists && b_exists && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  std::error_code ignored;
  return std::filesystem::weakly_canonical(a, ignored) == std::filesystem::weakly_canonical(b, ignored);
}

int
open_regular_for_writing(const std::string& path, std::string& why)
{
  host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    fail(why, errno == ENXIO ? "a FIFO without a reader is there now" : std::strerror(errno));
    return -1;
  }
  struct stat status
  {};
  if (::fstat(fd.get(), &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode))) {
    fail(why, "it is no longer a file or a device");
    return -1;
  }
  if (S_ISREG(status.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
    fail(why, std::strerror(errno));
    return -1;
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

bool
check_trace_path(const std::string& path, std::string& why)
{
  return check_path(path, why, check_existing_trace);
}

std::FILE*
open_trace_file(const std::string& path, std::string& why)
{
  bool created = true;
  host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid() && errno == EEXIST) {
    created = false;
    fd = open_existing_trace(path, why);
    if (!fd.valid()) {
      return nullptr;
    }
  } else if (!fd.valid()) {
    fail_errno(why, "cannot be created", errno);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd.get(), "w");
  if (file == nullptr) {
    fail_errno(why, "cannot be written", errno);
  } else {
    fd.release(); // the stream closes it from now on
    if (std::fputs(k_trace_header, file) == EOF || std::fflush(file) != 0) {
      fail_errno(why, "cannot be written", errno);
      std::fclose(file);
      file = nullptr;
    }
  }
  if (file == nullptr && created) {
    ::unlink(path.c_str());
  }
  return file;
}

} // namespace pc
