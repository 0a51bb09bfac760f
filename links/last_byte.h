// What a host link does when the UART's transmitter goes empty, so that the
// PC's view of the line is current at that moment: the last byte waits, for
// until it is written nothing the far end sends can answer it.
#pragma once

#include "links/paced_delivery.h"
#include "pc/scheduler.h"

namespace links {

// Rests until `before_out_at` (when the bytes before the last one have left
// the link's line, on the machine's scale) and takes in what has come: all
// of it was sent before the far end could have the last byte. Then
// `send_last()` writes that byte and returns when the far end can have
// heard it; half a character (`character`) later what has come began
// before it, and is taken in too if the host lets the PC look in time.
// A look the host delayed past that (between the glance at the clock and
// the read) may have taken the answer: what it took goes to `delivery`'s
// held-back bytes, which reach the UART after the transmitter is empty.
template <typename Take, typename SendLast>
void
hand_over_last_byte(pc::Scheduler& scheduler, PacedDelivery& delivery, pc::Nanos character, pc::Nanos before_out_at,
                    Take take, SendLast send_last)
{
  scheduler.wait_host_time(before_out_at);
  take();
  const pc::Nanos heard_at = send_last();
  // An answer cannot have ended before a whole character after that.
  scheduler.wait_host_time(heard_at + character / 2);
  const pc::Nanos in_time = heard_at + character * 7 / 8;
  if (scheduler.host_now() < in_time) {
    delivery.hold_back();
    take();
    if (scheduler.host_now() < in_time) {
      delivery.release_held_back();
    }
  }
}

} // namespace links
