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
holds_nothing_or_ours(int fd, const char* header)
{
  const std::size_t size = std::strlen(header);
  char head[128];
  if (size > sizeof head) {
    return false;
  }
  const host::SysResult got = host::sys([&] { return ::pread(fd, head, size, 0); });
  return got.value == 0 || (got.value == static_cast<long>(size) && std::memcmp(head, header, size) == 0);
}

bool
fail_not_ours(std::string& why, const char* name)
{
  return fail(why, std::string("holds something other than a tavisro ") + name + " and is not overwritten");
}

bool
check_writable(const std::string& path, std::string& why)
{
  if (::access(path.c_str(), W_OK) != 0) {
    return fail_errno(why, "cannot be written", errno);
  }
  return true;
}

// Whether the regular file at `path` is empty or starts with `header`.
bool
check_holds_nothing_or_ours(const std::string& path, const char* header, const char* name, std::string& why)
{
  const host::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    return fail_errno(why, (std::string("cannot be read to see whether it is a ") + name).c_str(), errno);
  }
  if (!holds_nothing_or_ours(fd.get(), header)) {
    return fail_not_ours(why, name);
  }
  return true;
}

bool
check_regular_owned(const std::string& path, const OwnedFile& kind, std::string& why)
{
  return check_holds_nothing_or_ours(path, kind.header, kind.name, why) && check_writable(path, why);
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

// Checks the file open on `fd` again, as check_owned_path did by its path;
// empties a file of ours.
bool
take_existing_owned(int fd, const struct stat& status, const OwnedFile& kind, std::string& why)
{
  if (S_ISREG(status.st_mode)) {
    if (!holds_nothing_or_ours(fd, kind.header)) {
      return fail_not_ours(why, kind.name);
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

// Opens an existing path of ours for writing without waiting; checks it
// again on the descriptor actually opened before it empties a file of ours.
host::UniqueFd
open_existing_owned(const std::string& path, const OwnedFile& kind, std::string& why)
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
  if (!take_existing_owned(fd.get(), status, kind, why)) {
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

// Whether an existing path of ours that is not a directory may be written:
// a file of ours or an empty file, a FIFO or a character device.
bool
check_existing_owned(const std::string& path, const struct stat& status, const OwnedFile& kind, std::string& why)
{
  if (S_ISREG(status.st_mode)) {
    return check_regular_owned(path, kind, why);
  }
  if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
    return fail(why, "is neither a file, a FIFO nor a character device");
  }
  return check_writable(path, why);
}

// What every output shares: a missing file must be creatable, a directory is
// refused; anything else is `check_existing`'s to judge.
template <typename ExistingCheck>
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
  return check_owned_path(path, k_trace_file, why);
}

std::FILE*
open_trace_file(const std::string& path, std::string& why)
{
  return open_owned_file(path, k_trace_file, why);
}

bool
check_owned_path(const std::string& path, const OwnedFile& kind, std::string& why)
{
  return check_path(path, why, [&kind](const std::string& p, const struct stat& status, std::string& w) {
    return check_existing_owned(p, status, kind, w);
  });
}

std::FILE*
open_owned_file(const std::string& path, const OwnedFile& kind, std::string& why)
{
  bool created = true;
  host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd.valid() && errno == EEXIST) {
    created = false;
    fd = open_existing_owned(path, kind, why);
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
    if (std::fputs(kind.header, file) == EOF || std::fflush(file) != 0) {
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

namespace {

// An existing report path: a regular file, empty or a report of ours, in a
// directory where the new one can be made beside it.
bool
check_existing_report(const std::string& path, const struct stat& status, std::string& why)
{
  if (!S_ISREG(status.st_mode)) {
    return fail(why, "is not a regular file; a report is written whole by renaming a new file over it");
  }
  return check_holds_nothing_or_ours(path, k_report_header, "report", why) && check_new_file(path, why);
}

// The file a report path stands for: a symbolic link's target, so the
// rename replaces the file and leaves the link alone.
std::string
report_target(const std::string& path)
{
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

} // namespace

bool
check_report_path(const std::string& path, std::string& why)
{
  return check_path(report_target(path), why, check_existing_report);
}

bool
write_report_file(const std::string& path, const std::string& text, std::string& why)
{
  const std::string target = report_target(path);
  if (!check_path(target, why, check_existing_report)) {
    return false;
  }
  const std::filesystem::path parent = std::filesystem::path(target).parent_path();
  std::string temporary = (parent.empty() ? std::string(".") : parent.string()) + "/.tavisro-report.XXXXXX";
  const host::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return fail_errno(why, "cannot be created", errno);
  }
  // mkostemp makes the file for its owner alone; a report is as readable as
  // any file the user creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd.get(), 0666 & ~mask);
  std::size_t done = 0;
  int error = 0;
  while (done < text.size() && error == 0) {
    const host::SysResult wrote = host::sys([&] { return ::write(fd.get(), text.data() + done, text.size() - done); });
    if (wrote.value <= 0) {
      error = wrote.value < 0 ? wrote.error : EIO;
    } else {
      done += static_cast<std::size_t>(wrote.value);
    }
  }
  if (error == 0 && ::fsync(fd.get()) != 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return fail_errno(why, "cannot be written", error);
  }
  return true;
}

} // namespace pc
