// Events in time order, those due at the same time in the order they were
// added: the part of a pc::Scheduler that does not depend on whose clock it is.
#pragma once

#include "pc/time.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace kt9 {

class EventQueue
{
public:
  void add(pc::Nanos when, std::function<void()> action)
  {
    m_events.emplace(Key{ when, m_next_sequence++ }, std::move(action));
  }

  // Runs every event due at or before `now`, including those that running
  // events add for that span. Returns how many ran.
  std::size_t run_due(pc::Nanos now)
  {
    std::size_t ran = 0;
    while (!m_events.empty() && m_events.begin()->first.first <= now) {
      auto event = m_events.extract(m_events.begin());
      event.mapped()();
      ++ran;
    }
    return ran;
  }

  std::optional<pc::Nanos> next_due() const
  {
    if (m_events.empty()) {
      return std::nullopt;
    }
    return m_events.begin()->first.first;
  }

  bool empty() const { return m_events.empty(); }

private:
  using Key = std::pair<pc::Nanos, std::uint64_t>;
  std::map<Key, std::function<void()>> m_events;
  std::uint64_t m_next_sequence = 0;
};

} // namespace kt9
