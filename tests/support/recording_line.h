// A COM line that records what a peer delivers and when, on the peer's own
// scheduler: the UART's side, faked for testing peers without the PC.
#pragma once

#include "pc/line.h"
#include "pc/peer.h"
#include "pc/scheduler.h"

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class RecordingLine final : public pc::ComLine
{
public:
  struct Delivery
  {
    pc::Nanos at = 0;
    pc::LineByte byte;
  };

  explicit RecordingLine(const pc::Scheduler& clock)
    : m_clock(clock)
  {
  }

  void deliver(pc::LineByte byte) override { deliveries.push_back({ m_clock.now(), byte }); }
  void set_modem_status(bool cts, bool dsr) override { modem_status.emplace_back(cts, dsr); }

  // What a receiver set to `format` heard, from the `first` delivered byte on.
  std::string heard_as(pc::LineFormat format, std::size_t first = 0) const
  {
    std::string text;
    for (std::size_t i = first; i < deliveries.size(); ++i) {
      text.push_back(static_cast<char>(pc::receive_as(deliveries[i].byte, format).data));
    }
    return text;
  }

  std::vector<Delivery> deliveries;
  std::vector<std::pair<bool, bool>> modem_status;

private:
  const pc::Scheduler& m_clock;
};

} // namespace testing_support
