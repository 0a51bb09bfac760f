// What a COM port's cable is plugged into: the simulated KT9 loader, a host
// serial device, a scripted peer in tests. The UART talks to it through this
// small interface and it answers through ComLine.
#pragma once

#include "pc/line.h"
#include "pc/scheduler.h"

namespace pc {

// The PC's end of the cable, as a peer drives it.
class ComLine
{
public:
  virtual ~ComLine() = default;
  // A byte arrives at the UART's receiver now (its last stop bit has just
  // ended). The UART decides, from its own setting, what it hears.
  virtual void deliver(LineByte byte) = 0;
  // The peer's handshake outputs as the UART's modem status inputs.
  virtual void set_modem_status(bool cts, bool dsr) = 0;
  // Whether a change of those inputs raises an interrupt (IER's modem status
  // bit): a peer that samples its lines only when MSR is read must then
  // watch them itself.
  virtual bool modem_status_interrupt_enabled() const { return false; }
};

class Peer
{
public:
  virtual ~Peer() = default;

  // Called once, when the machine wires the peer to its COM port, before the tool runs.
  virtual void attach(ComLine& line, Scheduler& scheduler) = 0;
  // A byte the UART sent has fully left its shift register at scheduler.now().
  virtual void on_transmit(LineByte byte) = 0;
  // The UART's transmitter has just gone empty: the last byte's stop bits
  // ended at scheduler.now(). A peer whose far end is outside the PC brings
  // the PC's view of the line up to that moment, taking in what the far end
  // sent until then, and returns how long from now until the last of that
  // has reached the UART. The UART shows TEMT only then, so a tool that
  // waits for TEMT has received everything sent before its last byte was
  // out. Simulated peers are current already: 0.
  virtual Nanos on_transmitter_empty() { return 0; }
  // The UART's divisor or frame bits changed (host links set their port's speed).
  virtual void on_line_format(LineFormat /*format*/) {}
  // MCR's DTR and RTS changed.
  virtual void on_modem_control(bool /*dtr*/, bool /*rts*/) {}
  // The tool is reading MSR: a peer whose lines cost a system call to sample
  // (a USB round trip on some adapters) brings them up to date here, through
  // ComLine::set_modem_status, rather than at every poll.
  virtual void on_modem_status_read() {}
  // Called at machine calls, no oftener than poll_interval(): host links pick
  // up bytes here. Simulated peers use scheduled events instead and keep the
  // interval 0, which means never polled.
  virtual void poll() {}
  virtual Nanos poll_interval() const { return 0; }
  // A host descriptor that turns readable when poll() has something to take,
  // so a pausing machine wakes for it at once; -1 when there is none.
  virtual int readable_fd() const { return -1; }
  // Whether bytes can still come from outside the machine's own events (a
  // host device that is open). A peer that speaks only through scheduled
  // events says no; a polled one is taken to say yes unless it knows better.
  // The PC ends a run that waits for what can never come.
  virtual bool open_to_outside() const { return poll_interval() > 0; }
  // The machine is about to rest: hand the host whatever is held back.
  virtual void flush() {}
  // The tool has ended: write files, hand resources back.
  virtual void shutdown() {}
};

} // namespace pc
