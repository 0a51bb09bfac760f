// The machine's waits: the real clock's pacing against the host's clock,
// the idle point of a keystroke check, DOS's wait for a key, and the end of a
// run that waits for what can never come.
#include "pc/machine_impl.h"

#include <algorithm>
#include <array>
#include <poll.h>
#include <span>
#include <unistd.h>

namespace pc {

namespace {

// The longest real-time pause of a key wait, so peers and signals are served.
constexpr Nanos k_key_wait_slice = 10 * k_millisecond;
// How far the PC may run ahead of the host's clock before it rests. More than
// a frame and its pause at 38400 bit/s (6.9 ms), so a block goes out in one
// burst and the PC rests once per block, where it waits for the reply; a host
// link holds back what the outside sees until its time (wait_host_time).
constexpr Nanos k_most_ahead = 10 * k_millisecond;
// Within this of the host's clock the PC counts as in step.
constexpr Nanos k_in_step = 100 * k_microsecond;
// How often the PC looks at the host's clock while it is neither far ahead
// nor far behind, at the least.
constexpr Nanos k_pace_step = 100 * k_microsecond;
// A key check with nothing due rests until the next thing that can happen,
// this long at most.
constexpr Nanos k_idle_slice = 100 * k_millisecond;
// Shorter rests are not worth a wake-up.
constexpr Nanos k_least_idle = 100 * k_microsecond;

} // namespace

// Real clock: a PC far enough ahead of the host rests until the host has
// caught up with it.
void
Machine::Impl::keep_pace()
{
  const Nanos now = clock.now();
  const Nanos lead = pacer->lead(now, host_wait->now());
  if (lead > k_most_ahead) {
    rest_until(now);
    take_host_input();
    next_pace = now + k_most_ahead;
  } else {
    // The host's clock only moves on: the bound cannot be passed sooner.
    next_pace = now + std::max(k_most_ahead - std::max<Nanos>(lead, 0), k_pace_step);
  }
}

// Real clock: the program read the same port at its last call and found the
// same value. It is waiting for that port (the transmitter to empty, say),
// and nothing can change a port before the next thing due: its clock moves
// there at once, and its next read sees the change when it would have after
// every call in between. The host is spared those calls; the program sees
// what it would have, no later. (Nothing of the program counts port reads;
// its time base counts reads of memory.)
void
Machine::Impl::pass_through_port_wait(std::uint16_t port, std::uint8_t value)
{
  const Nanos now = clock.now();
  const bool again = port == last_in_port && value == last_in_value && now - clock.call_cost() == last_in_at;
  last_in_port = port;
  last_in_value = value;
  last_in_at = now;
  if (again && attention - clock.call_cost() > now) {
    clock.advance_to(attention - clock.call_cost());
    last_in_at = clock.now();
  }
}

// Real clock, at a key check: the tool is waiting for something from outside,
// an idle point as on many a BIOS. A PC ahead of the host rests until the
// host has caught up, since nothing from outside can be seen sooner. A PC in
// step or behind takes what has come; if nothing has, it rests until the
// next thing that can happen (an event due, a scripted key), a byte from a
// host port or a key from the terminal, whichever comes first, and its time
// skips the wait: polling through it would change nothing. Time the host
// kept it away meanwhile is skipped too: it would only have waited.
void
Machine::Impl::wait_for_input()
{
  const Nanos now = clock.now();
  // The program did something since its last key check (took a byte, wrote
  // to the screen, sent a frame): it is not idle yet, and bytes may be
  // waiting for it in its ring, which the PC cannot see. It goes on at once.
  const bool busy = activity != activity_at_idle;
  activity_at_idle = activity;
  if (busy) {
    take_host_input();
    return;
  }
  if (pacer->lead(now, host_wait->now()) > k_in_step) {
    rest_until(now);
    take_host_input();
    return;
  }
  take_host_input();
  const Nanos until = std::min({ events.next_due(), keyboard.next_scripted(), test_signal_at, now + k_idle_slice });
  skip_wait(until);
  if (until - clock.now() < k_least_idle) {
    return;
  }
  flush_peers();
  std::array<pollfd, 5> fds{};
  std::size_t count = 0;
  for (const auto& peer : peers) {
    if (peer && peer->readable_fd() >= 0) {
      fds[count++] = pollfd{ peer->readable_fd(), POLLIN, 0 };
    }
  }
  const std::size_t terminal = count;
  if (keyboard.has_host() && !host_input_gone) {
    fds[count++] = pollfd{ STDIN_FILENO, POLLIN, 0 };
  }
  const Nanos timeout = std::max<Nanos>(pacer->host_time_of(until) - host_wait->now(), 0);
  const bool ready = host_wait->wait(std::span(fds.data(), count), timeout);
  skip_wait(until);
  if (!ready) {
    return;
  }
  if (terminal < count) {
    if ((fds[terminal].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      host_input_gone = true;
    }
    if (fds[terminal].revents != 0) {
      keyboard_bios.read_host_now();
    }
  }
  for (std::size_t i = 0; i < terminal; ++i) {
    if (fds[i].revents != 0) {
      take_host_input();
      break;
    }
  }
}

// Real clock: the PC's time moves to the host's, but not past `until`: a
// wait in which nothing was due before then.
void
Machine::Impl::skip_wait(Nanos until)
{
  clock.advance_to(std::min(pacer->pc_time_of(host_wait->now()), until));
}

// Real clock: rests until the host's clock reaches the PC's `pc_time`,
// handing the host links' held-back output over first.
void
Machine::Impl::rest_until(Nanos pc_time)
{
  flush_peers();
  host_wait->rest_until(pacer->host_time_of(pc_time));
}

// The host links hand over what they held back: the PC is about to rest.
void
Machine::Impl::flush_peers()
{
  for (auto& peer : peers) {
    if (peer) {
      peer->flush();
    }
  }
}

// The host links take what came (their bytes reach the UART one per
// character time from now); in the real clock the next key check also reads
// the terminal.
void
Machine::Impl::take_host_input()
{
  const Nanos now = clock.now();
  for (auto& peer : peers) {
    if (peer && peer->poll_interval() > 0) {
      peer->poll();
    }
  }
  if (poll_interval > 0) {
    next_poll = now + poll_interval;
  }
  if (pacer) {
    last_poll_host = host_wait->now();
    keyboard_bios.read_host_now();
  }
}

// A keystroke check is the tool's idle point: in the real clock the PC may
// rest there until something can come.
void
Machine::Impl::key_check_idle()
{
  if (pacer) {
    wait_for_input();
  }
}

std::uint16_t
Machine::Impl::wait_key()
{
  for (;;) {
    keyboard.collect(clock.now());
    if (keyboard.has_key()) {
      const std::uint16_t key = keyboard.front();
      keyboard.pop();
      return key;
    }
    if (!keyboard.key_can_come()) {
      fault("the program waits for a key, but none can come: no scripted keys are left and there is no keyboard");
    }
    const Nanos now = clock.now();
    const Nanos until = std::min({ keyboard.next_scripted(), events.next_due(), bios.next_tick(), next_poll });
    if (clock.is_real() || keyboard.has_host()) {
      // Real time passes: rest on the host until the next thing is due or
      // the terminal has a key, no longer than a slice.
      const Nanos pause = std::clamp<Nanos>(until - now, 0, k_key_wait_slice);
      std::array<pollfd, 1> terminal{ pollfd{ STDIN_FILENO, POLLIN, 0 } };
      host_wait->wait(std::span(terminal.data(), keyboard.has_host() ? 1u : 0u), pause);
      clock.advance_to(now + pause);
    } else {
      // Nothing happens until the next event or key: skip to it.
      clock.advance_to(until - clock.call_cost());
    }
    self.machine_call();
  }
}

// At a keystroke check that found none. The program has not touched the PC
// since its last such check, so it is going round a loop that only looks at
// the keyboard and at memory; if nothing can reach it any more, that loop
// never ends.
void
Machine::Impl::check_nothing_can_come()
{
  if (activity == activity_at_key_check && nothing_can_come()) {
    fault("the program waits for a byte or a key, but none can come: no device can send any more, nothing is on "
          "its way, no scripted keys are left and there is no keyboard");
  }
  activity_at_key_check = activity;
  check_silence();
}

// A scripted key is still to come, or the terminal is there and has not
// hung up or ended its input.
bool
Machine::Impl::key_can_come() const
{
  return keyboard.next_scripted() != k_never || (keyboard.has_host() && !host_input_gone);
}

// At a keystroke check that found none. Nobody can press Escape (a job with
// no terminal), and the lines have been silent for the set limit: a device
// that hung, or a server that went away without a word, will not speak
// again, and the run ends instead of waiting for ever. With a key that can
// come, Escape is the way out, as the program has it.
void
Machine::Impl::check_silence()
{
  if (setup.silence_limit == 0) {
    return;
  }
  std::uint64_t arrivals = 0;
  for (const auto& uart : uarts) {
    arrivals += uart ? uart->arrivals() : 0;
  }
  const Nanos now = clock.now();
  if (arrivals != arrivals_seen) {
    arrivals_seen = arrivals;
    last_arrival = now;
    return;
  }
  if (key_can_come() || now - last_arrival < setup.silence_limit) {
    return;
  }
  fault("no byte has come from any COM port for %lld s and no key can come (no terminal, no scripted keys "
        "left): the run ends; TAVISRO_SILENCE sets the limit (0 waits for ever)",
        static_cast<long long>(setup.silence_limit / k_second));
}

// Nothing is scheduled (no byte on a line, no device about to answer), no
// host device is open, no byte or interrupt waits in the PC, and no key can
// come. Time alone changes nothing: the BIOS tick is not an arrival.
bool
Machine::Impl::nothing_can_come() const
{
  if (!events.empty() || key_can_come() || controllers.int_output()) {
    return false;
  }
  for (std::size_t i = 0; i < peers.size(); ++i) {
    if (peers[i] && peers[i]->open_to_outside()) {
      return false;
    }
    if (uarts[i] && (uarts[i]->registers().lsr & Uart8250::LSR_DR) != 0) {
      return false;
    }
  }
  return true;
}

} // namespace pc
