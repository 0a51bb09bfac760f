#include "pc/signals.h"

#include <array>
#include <csignal>

namespace pc {

namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_catchers = 0;
constexpr std::array<int, 3> k_signals{ SIGINT, SIGTERM, SIGHUP };
std::array<struct sigaction, 3> g_previous{};

extern "C" void
note_signal(int number)
{
  g_signal = number;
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
    sigaction(k_signals[i], &action, &g_previous[i]);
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
}

bool
signal_pending()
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

} // namespace pc
