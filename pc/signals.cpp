#include "pc/signals.h"

#include "host/ending_signals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <vector>

namespace pc {

namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_catchers = 0;
constexpr std::array<int, 3> k_signals{ SIGINT, SIGTERM, SIGHUP };
std::array<struct sigaction, 3> g_previous{};

// Lock-free, so the handlers may use them.
std::atomic<int> g_ending{ 0 };
std::atomic<bool> g_stop{ false };
std::atomic<bool> g_continued{ false };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::array<struct sigaction, NSIG> g_host_previous{};
std::array<bool, NSIG> g_host_caught{};

extern "C" void
note_signal(int number)
{
  g_signal = number;
  detail::g_signal_raised = true;
}

extern "C" void
note_host_signal(int number)
{
  if (number == SIGTSTP) {
    g_stop = true;
  } else if (number == SIGCONT) {
    g_continued = true;
  } else {
    g_ending = number;
  }
  detail::g_signal_raised = true;
}

// The signals besides the three breaks that end a process by default, and
// the two of job control.
std::vector<int>
host_signals()
{
  std::vector<int> numbers;
  for (const int number : host::ending_signals()) {
    if (std::find(k_signals.begin(), k_signals.end(), number) == k_signals.end()) {
      numbers.push_back(number);
    }
  }
  numbers.push_back(SIGTSTP);
  numbers.push_back(SIGCONT);
  return numbers;
}

} // namespace

SignalCatcher::SignalCatcher()
{
  if (g_catchers++ > 0) {
    return;
  }
  struct sigaction action
  {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < k_signals.size(); ++i) {
    sigaction(k_signals[i], nullptr, &g_previous[i]);
    // A hang-up ignored by whoever started us (nohup) is meant to leave
    // the run going.
    if (k_signals[i] == SIGHUP && (g_previous[i].sa_flags & SA_SIGINFO) == 0 && g_previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(k_signals[i], &action, nullptr);
  }
  // Only where the signal would still end the process: one that is ignored,
  // or handled by whoever runs the PC (a fuzzer's timer), is left to them.
  action.sa_handler = note_host_signal;
  for (const int number : host_signals()) {
    const auto n = static_cast<std::size_t>(number);
    g_host_caught[n] = sigaction(number, nullptr, &g_host_previous[n]) == 0 &&
                       (g_host_previous[n].sa_flags & SA_SIGINFO) == 0 && g_host_previous[n].sa_handler == SIG_DFL &&
                       sigaction(number, &action, nullptr) == 0;
  }
}

SignalCatcher::~SignalCatcher()
{
  if (--g_catchers > 0) {
    return;
  }
  for (std::size_t i = 0; i < k_signals.size(); ++i) {
    sigaction(k_signals[i], &g_previous[i], nullptr);
  }
  for (const int number : host_signals()) {
    const auto n = static_cast<std::size_t>(number);
    if (g_host_caught[n]) {
      sigaction(number, &g_host_previous[n], nullptr);
      g_host_caught[n] = false;
    }
  }
}

std::atomic<bool> detail::g_signal_raised{ false };

bool
detail::signal_noted()
{
  const auto noted = [] { return g_signal != 0 || g_ending.load() != 0 || g_stop.load() || g_continued.load(); };
  if (noted()) {
    return true;
  }
  // Lowered first and the notes read again: a handler that runs in between
  // raises it after its note, so no signal is left unseen.
  g_signal_raised = false;
  if (noted()) {
    g_signal_raised = true;
    return true;
  }
  return false;
}

bool
break_pending()
{
  return g_signal != 0;
}

int
take_signal()
{
  const int number = g_signal;
  g_signal = 0;
  return number;
}

int
take_ending_signal()
{
  return g_ending.exchange(0);
}

bool
take_stop_request()
{
  return g_stop.exchange(false);
}

bool
take_continued()
{
  return g_continued.exchange(false);
}

void
stop_as_sigtstp_would()
{
  struct sigaction default_action
  {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction ours
  {};
  sigaction(SIGTSTP, &default_action, &ours);
  std::raise(SIGTSTP);
  // Here once continued.
  sigaction(SIGTSTP, &ours, nullptr);
}

} // namespace pc
