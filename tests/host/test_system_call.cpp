// The one retry policy: an interrupted call is made again, "would block" is
// told apart, and every other failure comes back with its errno.
#include "host/system_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A call that fails with `errors` in turn, then returns 7.
struct ScriptedCall
{
  std::vector<int> errors;
  int calls = 0;

  long operator()()
  {
    if (static_cast<std::size_t>(calls) < errors.size()) {
      errno = errors[static_cast<std::size_t>(calls++)];
      return -1;
    }
    ++calls;
    return 7;
  }
};

TEST(SystemCall, RetriesOnlyWhileASignalInterrupts)
{
  ScriptedCall call{ { EINTR, EINTR, EINTR } };
  const host::SysResult result = host::sys(std::ref(call));
  EXPECT_EQ(result.value, 7);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(call.calls, 4);
}

TEST(SystemCall, OtherFailuresEndAtOnceWithTheirErrno)
{
  struct Case
  {
    int errno_value;
    int reported;
  };
  for (const Case c : { Case{ EAGAIN, EAGAIN }, Case{ EWOULDBLOCK, EAGAIN }, Case{ EIO, EIO }, Case{ EBADF, EBADF } }) {
    ScriptedCall call{ { EINTR, c.errno_value } };
    const host::SysResult result = host::sys(std::ref(call));
    EXPECT_EQ(result.value, -1) << c.errno_value;
    EXPECT_EQ(result.error, c.reported) << c.errno_value;
    EXPECT_EQ(call.calls, 2) << "not retried after " << c.errno_value;
  }
}

extern "C" void
ignore_signal(int)
{}

// A real read on a pipe, interrupted by signals whose handler does not ask
// for restarting: the read is made again and gets the byte written later.
TEST(SystemCall, AReadInterruptedBySignalsStillGetsItsByte)
{
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  struct sigaction action
  {};
  action.sa_handler = ignore_signal; // no SA_RESTART: the read fails with EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous
  {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<int> attempts{ 0 };
  std::atomic<bool> done{ false };
  const pthread_t reader_thread = ::pthread_self();
  std::thread interrupter([&] {
    // The byte goes in once the read has been interrupted at least once (or
    // after two seconds, so a fault cannot hang the test).
    bool written = false;
    for (int round = 0; !done; ++round) {
      ::pthread_kill(reader_thread, SIGUSR1);
      if (!written && (attempts >= 2 || round == 400)) {
        const char byte = 'k';
        written = ::write(ends[1], &byte, 1) == 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{ 5 });
    }
  });
  char got = 0;
  const host::SysResult result = host::sys([&] {
    ++attempts;
    return ::read(ends[0], &got, 1);
  });
  done = true;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.value, 1);
  EXPECT_EQ(got, 'k');
  EXPECT_GE(attempts, 2) << "the signals did interrupt the read";
}

} // namespace
