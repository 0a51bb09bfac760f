/*
 * Runs a test's child program and collects its output. child_environment and pointers_to build the
 * child's argv and environment before fork, exec_child wires its streams and starts it, and
 * run_tool reads until both streams reach end of file or the deadline passes, then reaps it.
 * Output goes through two pipes, or through one raw pseudo-terminal when on_terminal is set. In
 * that case the error slot watches the unused error pipe; the parent closes that pipe's write end,
 * so it reports end of file at once. On timeout the child's whole process group is killed.
 */
#include "tests/e2e/run_tool.h"

#include "host/system_call.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The inherited environment that child_environment copies.
extern char** environ;

namespace e2e {

namespace {

// A pipe whose ends close themselves.
class Pipe
{
public:
  // O_CLOEXEC keeps the pipe ends out of the program; dup2 clears that flag only on the standard
  // descriptors it fills.
  Pipe()
  {
    if (::pipe2(m_fds, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
  }
  ~Pipe()
  {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return m_fds[0]; }
  int write_end() const { return m_fds[1]; }
  void close_read() { close_fd(m_fds[0]); }
  void close_write() { close_fd(m_fds[1]); }

private:
  // Setting -1 makes a later close, such as the destructor's after close_write, do nothing.
  static void close_fd(int& fd)
  {
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }
  int m_fds[2];
};

// This process's environment with `additions` set on top, as "NAME=value" strings.
std::vector<std::string>
child_environment(const std::vector<std::pair<std::string, std::string>>& additions)
{
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    for (const auto& [name, value] : additions) {
      // Matching "NAME=" rather than NAME alone keeps look-alikes: with ("PATH", "/bin"),
      // "PATH=/usr/bin" is dropped but "PATHX=1" is kept.
      replaced = replaced || text.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) {
      result.push_back(text);
    }
  }
  for (const auto& [name, value] : additions) {
    result.push_back(name + "=" + value);
  }
  return result;
}

// The pointers point into `strings`, which must outlive the result and not grow; the trailing
// nullptr is the terminator execve needs.
std::vector<char*>
pointers_to(std::vector<std::string>& strings)
{
  std::vector<char*> result;
  for (std::string& s : strings) {
    result.push_back(s.data());
  }
  result.push_back(nullptr);
  return result;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void
exec_child(const RunOptions& options, char* const* argv, char* const* envp, int out_fd, int err_fd)
{
  ::setpgid(0, 0);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  // A failure here exits 127 without a message, since standard error may not be in place yet.
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(err_fd, STDERR_FILENO) < 0) {
    ::_exit(127);
  }
  // The directory change comes before execve, so a relative argv[0] is resolved from the new
  // working directory.
  if (!options.working_directory.empty() && ::chdir(options.working_directory.c_str()) != 0) {
    constexpr char k_message[] = "run_tool: cannot enter the working directory\n";
    (void)!::write(STDERR_FILENO, k_message, sizeof k_message - 1);
    ::_exit(127);
  }
  ::execve(argv[0], argv, envp);
  // Reached only when execve failed: status 127 plus this line on `err`, as run_tool.h promises.
  constexpr char k_message[] = "run_tool: cannot start the program\n";
  (void)!::write(STDERR_FILENO, k_message, sizeof k_message - 1);
  ::_exit(127);
}

// A pseudo-terminal whose master this process reads; the slave is the
// child's standard output and error.
class Terminal
{
public:
  Terminal()
  {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
      throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    }
    // The slave is made raw before the fork, so the child's first byte already passes through
    // unprocessed.
    m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &raw) != 0) {
      throw std::runtime_error(std::string("pseudo-terminal slave: ") + std::strerror(errno));
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
  }
  ~Terminal()
  {
    close_slave();
    ::close(m_master);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int master() const { return m_master; }
  int slave() const { return m_slave; }
  void close_slave()
  {
    if (m_slave >= 0) {
      ::close(m_slave);
      m_slave = -1;
    }
  }

private:
  int m_master = -1;
  int m_slave = -1;
};

} // namespace

RunResult
run_tool(const RunOptions& options)
{
  if (options.argv.empty()) {
    throw std::invalid_argument("run_tool: argv is empty");
  }
  // All allocation happens before fork, because the child may make only async-signal-safe calls.
  std::vector<std::string> argv_strings = options.argv;
  std::vector<std::string> env_strings = child_environment(options.environment);
  const std::vector<char*> argv = pointers_to(argv_strings);
  const std::vector<char*> envp = pointers_to(env_strings);

  Pipe out_pipe;
  Pipe err_pipe;
  std::optional<Terminal> terminal;
  if (options.on_terminal) {
    terminal.emplace();
  }
  const int out_fd = terminal ? terminal->slave() : out_pipe.write_end();
  const int err_fd = terminal ? terminal->slave() : err_pipe.write_end();
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    exec_child(options, argv.data(), envp.data(), out_fd, err_fd);
  }
  ::setpgid(pid, pid); // also here, so the group exists whichever side runs first
  // Unless the parent drops its write ends and its slave, the read ends never report end of file
  // while this process lives.
  out_pipe.close_write();
  err_pipe.close_write();
  if (terminal) {
    terminal->close_slave();
  }

  RunResult result;
  // A terminal's master reads EIO once the last slave descriptor is closed.
  pollfd fds[2] = { { terminal ? terminal->master() : out_pipe.read_end(), POLLIN, 0 },
                    { err_pipe.read_end(), POLLIN, 0 } };
  std::string* sinks[2] = { &result.out, &result.err };
  int open_streams = 2;
  while (open_streams > 0) {
    // `left` is recomputed on each pass, so interrupted polls still keep the total wait within
    // time_limit.
    const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    // A signal ends the wait early; the loop then waits for what is left.
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      const host::SysResult n = host::sys([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
      if (n.value > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n.value));
      } else {
        // A zero or failed read, including EIO on the master after the last slave closes, retires
        // that stream.
        fds[i].fd = -1; // the child closed it (or it broke): stop watching
        --open_streams;
      }
    }
  }

  int status = 0;
  // After a timeout kill this wait reaps the child, and `signal` then reads SIGKILL.
  host::sys([&] { return ::waitpid(pid, &status, 0); });
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

} // namespace e2e
