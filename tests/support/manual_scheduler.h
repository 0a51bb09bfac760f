// A scheduler for tests whose time moves only when the test moves it: the
// shared queue and clock of the fixtures that play the machine's side.
#pragma once

#include "pc/event_queue.h"
#include "pc/scheduler.h"

namespace testing_support {

class ManualScheduler : public pc::Scheduler
{
public:
  pc::Nanos now() const override { return m_now; }
  pc::EventId schedule_at(pc::Nanos when, std::function<void()> action) override
  {
    return m_queue.add(when, std::move(action));
  }
  void cancel(pc::EventId id) override { m_queue.cancel(id); }

  bool idle() const { return m_queue.empty(); }
  std::size_t pending() const { return m_queue.size(); }

protected:
  pc::Nanos m_now = 0;
  pc::EventQueue m_queue;
};

} // namespace testing_support
