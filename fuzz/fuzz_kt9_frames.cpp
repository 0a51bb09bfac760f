// Arbitrary bytes at 38400 baud into the loader's frame parser and into the
// whole model: nothing may crash, and a frame that is accepted always carries
// a correct sum and a possible address.
#include "kt9/frame_checker.h"
#include "kt9/kt9_loader.h"
#include "pc/event_queue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class FuzzScheduler final : public pc::Scheduler
{
public:
  pc::Nanos now() const override { return m_now; }
  pc::EventId schedule_at(pc::Nanos when, std::function<void()> action) override
  {
    return m_queue.add(when, std::move(action));
  }
  void cancel(pc::EventId id) override { m_queue.cancel(id); }
  void run_until(pc::Nanos until)
  {
    while (auto event = m_queue.take_due(until)) {
      m_now = std::max(m_now, event->when);
      event->action();
    }
    m_now = std::max(m_now, until);
  }

private:
  pc::Nanos m_now = 0;
  pc::EventQueue m_queue;
};

class NullLine final : public pc::ComLine
{
public:
  void deliver(pc::LineByte) override {}
  void set_modem_status(bool, bool) override {}
};

void
check_parser(const std::uint8_t* data, std::size_t size)
{
  kt9::FrameParser parser;
  for (std::size_t i = 0; i < size; ++i) {
    if (parser.feed(data[i]) != kt9::FrameParser::Event::frame || parser.verdict() != kt9::FrameVerdict::accepted) {
      continue;
    }
    const kt9::BlockFrame& frame = parser.frame();
    unsigned sum = 0;
    for (std::size_t k = i + 1 - kt9::k_frame_size + 1; k < i; ++k) {
      sum += data[k];
    }
    if (frame.start != '!' || frame.sum != (sum & 0xFFu) || frame.sum != data[i] || frame.bank > 1 ||
        frame.address_high > 0x7F || frame.address_low % 16 != 0) {
      std::abort();
    }
  }
}

void
run_model(const std::uint8_t* data, std::size_t size)
{
  FuzzScheduler scheduler;
  NullLine line;
  kt9::Kt9Options options;
  options.home_rate = 38400; // start in command mode at the same rate, so "Download" is reachable too
  kt9::Kt9Loader loader(options);
  loader.attach(line, scheduler);
  const pc::LineFormat format = pc::line_format(38400);
  pc::Nanos at = 0;
  for (std::size_t i = 0; i < size; ++i) {
    at += pc::char_time(format);
    scheduler.run_until(at);
    loader.on_transmit(pc::LineByte{ data[i], format });
  }
  scheduler.run_until(at + pc::k_second);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  check_parser(data, size);
  run_model(data, size);
  return 0;
}
