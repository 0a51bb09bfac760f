/*
 * Models the UART's registers and its transmit and receive paths on the scheduler's virtual time.
 * Port reads and writes change Registers and then call update_interrupt, which passes only level
 * changes of the OUT2-gated output to the IRQ callback. A THR write reaches start_transmit, which
 * schedules the character's end after char_time. That step shows the byte to the observer, loops
 * it back or hands it to the peer, and then transmit_done either starts the waiting byte or marks
 * the transmitter empty, possibly after a settle time the peer returns. Incoming bytes take the
 * path deliver then receive, and modem inputs take set_modem_status then set_msr_inputs, which
 * also keeps the delta bits.
 */
#include "pc/uart8250.h"

namespace pc {

Uart8250::Uart8250(Scheduler& scheduler)
  : m_events(scheduler)
  , m_notified(format())
{
}

std::uint8_t
Uart8250::modem_outputs() const
{
  // In loop-back the pins read zero, so entering loop-back with DTR set reports a drop to the
  // peer.
  return (m_regs.mcr & MCR_LOOP) != 0 ? 0 : static_cast<std::uint8_t>(m_regs.mcr & (MCR_DTR | MCR_RTS));
}

std::uint8_t
Uart8250::interrupt_identification() const
{
  // Sources are checked in priority order: line status, received data, THR empty, modem status.
  // For example, with IER 0x03, DR set and thre_interrupt true, the result is IIR_RDA (0x04) until
  // RBR is read.
  const std::uint8_t ier = m_regs.ier;
  if ((ier & IER_RLS) != 0 && (m_regs.lsr & LSR_ERRORS) != 0) {
    return IIR_RLS;
  }
  if ((ier & IER_RDA) != 0 && (m_regs.lsr & LSR_DR) != 0) {
    return IIR_RDA;
  }
  if ((ier & IER_THRE) != 0 && m_regs.thre_interrupt) {
    return IIR_THRE;
  }
  if ((ier & IER_MS) != 0 && (m_regs.msr & MSR_DELTAS) != 0) {
    return IIR_MS;
  }
  return IIR_NONE;
}

void
Uart8250::update_interrupt()
{
  const bool level = interrupt_identification() != IIR_NONE && (m_regs.mcr & MCR_OUT2) != 0;
  // The callback fires only on a change of level, so repeated updates never signal twice.
  if (level != m_irq) {
    m_irq = level;
    if (m_on_irq) {
      m_on_irq(level);
    }
  }
}

std::uint8_t
Uart8250::peek(std::uint8_t offset) const
{
  const bool dlab = (m_regs.lcr & LCR_DLAB) != 0;
  switch (offset & 7u) {
    case RBR:
      return dlab ? static_cast<std::uint8_t>(m_regs.divisor) : m_regs.rbr;
    case IER:
      return dlab ? static_cast<std::uint8_t>(m_regs.divisor >> 8) : m_regs.ier;
    case IIR:
      return interrupt_identification();
    case LCR:
      return m_regs.lcr;
    case MCR:
      return m_regs.mcr;
    case LSR:
      return m_regs.lsr;
    case MSR:
      return m_regs.msr;
    // The offset is masked to 0..7, so this case is SCR at offset 7.
    default:
      return m_regs.scr;
  }
}

std::uint8_t
Uart8250::read(std::uint8_t offset)
{
  // The peer is asked before peek so that the value includes inputs it sets now. This is skipped
  // in loop-back, where MSR follows MCR instead.
  if ((offset & 7u) == MSR && m_peer != nullptr && (m_regs.mcr & MCR_LOOP) == 0) {
    m_peer->on_modem_status_read(); // it may set new inputs before we look
  }
  // The value is taken before anything is cleared, so the caller still sees the bits this read
  // clears.
  const std::uint8_t value = peek(offset);
  switch (offset & 7u) {
    case RBR:
      // With DLAB set this read was DLL, so data-ready stays set.
      if ((m_regs.lcr & LCR_DLAB) == 0) {
        m_regs.lsr = static_cast<std::uint8_t>(m_regs.lsr & ~LSR_DR);
        update_interrupt();
      }
      break;
    case IIR:
      // THRE is cleared only when it was the reported source. If a higher-priority source hid it,
      // it stays pending.
      if (value == IIR_THRE) {
        m_regs.thre_interrupt = false;
        update_interrupt();
      }
      break;
    case LSR:
      if ((value & LSR_ERRORS) != 0) {
        m_regs.lsr = static_cast<std::uint8_t>(m_regs.lsr & ~LSR_ERRORS);
        update_interrupt();
      }
      break;
    case MSR:
      if ((value & MSR_DELTAS) != 0) {
        m_regs.msr = static_cast<std::uint8_t>(m_regs.msr & ~MSR_DELTAS);
        update_interrupt();
      }
      break;
    default:
      break;
  }
  return value;
}

void
Uart8250::write(std::uint8_t offset, std::uint8_t value)
{
  const bool dlab = (m_regs.lcr & LCR_DLAB) != 0;
  switch (offset & 7u) {
    case THR:
      if (dlab) {
        // No format notice is sent here; notify_format waits until an LCR write clears DLAB.
        m_regs.divisor = static_cast<std::uint16_t>((m_regs.divisor & 0xFF00u) | value);
        return;
      }
      m_regs.thr = value;
      // Raising the count makes any TEMT still deferred by transmit_done see a newer emptying and
      // skip itself.
      ++m_emptied;
      m_regs.lsr = static_cast<std::uint8_t>(m_regs.lsr & ~(LSR_THRE | LSR_TEMT));
      m_regs.thre_interrupt = false;
      if (!m_tsr_busy) {
        start_transmit();
      }
      update_interrupt();
      return;
    case IER: {
      if (dlab) {
        m_regs.divisor = static_cast<std::uint16_t>((m_regs.divisor & 0x00FFu) | (unsigned{ value } << 8));
        return;
      }
      // Only a change of ETBEI from 0 to 1 while THR is empty raises the THRE interrupt. Rewriting
      // IER with the bit already set does not.
      const bool thre_enabled = (value & IER_THRE) != 0 && (m_regs.ier & IER_THRE) == 0;
      m_regs.ier = static_cast<std::uint8_t>(value & IER_MASK);
      if (thre_enabled && (m_regs.lsr & LSR_THRE) != 0) {
        m_regs.thre_interrupt = true;
      }
      update_interrupt();
      return;
    }
    case IIR:
      return; // no FIFO control register on this chip
    case LCR:
      m_regs.lcr = value;
      notify_format();
      return;
    case MCR: {
      // Outputs are compared before and after the write so that the peer and the observer hear
      // only actual pin changes.
      const std::uint8_t old = modem_outputs();
      m_regs.mcr = static_cast<std::uint8_t>(value & MCR_MASK);
      const std::uint8_t now = modem_outputs();
      if (m_peer != nullptr && now != old) {
        m_peer->on_modem_control((now & MCR_DTR) != 0, (now & MCR_RTS) != 0);
      }
      if (m_modem_observer && now != old) {
        m_modem_observer((now & MCR_DTR) != 0, (now & MCR_RTS) != 0);
      }
      // MSR inputs are recomputed because in loop-back they follow MCR. Leaving loop-back restores
      // the peer's inputs, and the change sets deltas.
      set_msr_inputs(m_peer_inputs);
      update_interrupt();
      return;
    }
    case LSR:
    case MSR:
      return; // read-only here (factory test registers)
    default:
      m_regs.scr = value;
      return;
  }
}

void
Uart8250::notify_format()
{
  if ((m_regs.lcr & LCR_DLAB) != 0) {
    return; // the divisor is being written; tell the peer once it is done
  }
  const LineFormat now = format();
  // Rewriting LCR with the same format reports nothing.
  if (now != m_notified) {
    m_notified = now;
    if (m_peer != nullptr) {
      m_peer->on_line_format(now);
    }
  }
}

void
Uart8250::start_transmit()
{
  // THR moves to the shift register, so THR is free again: THRE is set and its interrupt is raised
  // while TEMT stays clear.
  m_regs.tsr = m_regs.thr;
  m_tsr_busy = true;
  m_regs.lsr = static_cast<std::uint8_t>(m_regs.lsr | LSR_THRE);
  m_regs.thre_interrupt = true;
  // The format is captured now and the lambda holds the byte by value, so a later LCR or divisor
  // write does not change the byte already on the wire.
  const LineByte byte{ m_regs.tsr, format() };
  m_events.schedule_in(char_time(byte.format), [this, byte] {
    if (m_observer) {
      m_observer(Direction::transmit, byte);
    }
    if ((m_regs.mcr & MCR_LOOP) != 0) {
      receive(byte);
    } else if (m_peer != nullptr) {
      m_peer->on_transmit(byte);
    }
    transmit_done();
  });
}

void
Uart8250::transmit_done()
{
  m_tsr_busy = false;
  // THRE is clear only if THR was written during the shift. That byte starts at once and TEMT
  // stays clear.
  if ((m_regs.lsr & LSR_THRE) == 0) {
    start_transmit();
    update_interrupt();
    return;
  }
  // A settle time is asked only of a connected peer outside loop-back. A result of zero or less
  // sets TEMT at once.
  const Nanos settle = m_peer != nullptr && (m_regs.mcr & MCR_LOOP) == 0 ? m_peer->on_transmitter_empty() : 0;
  if (settle <= 0) {
    set_transmitter_empty();
  } else {
    // This count lets the delayed step detect a THR write in between. For example, if the count
    // becomes 5 here and a THR write makes m_emptied 6, the delayed step skips.
    const std::uint64_t emptied = ++m_emptied;
    m_events.schedule_in(settle, [this, emptied] {
      if (emptied == m_emptied) { // no byte written since
        set_transmitter_empty();
      }
    });
  }
  update_interrupt();
}

void
Uart8250::set_transmitter_empty()
{
  m_regs.lsr = static_cast<std::uint8_t>(m_regs.lsr | LSR_TEMT);
}

void
Uart8250::deliver(LineByte byte)
{
  // Arrivals are counted even in loop-back, where the byte is then dropped.
  ++m_arrivals;
  if (m_observer) {
    m_observer(Direction::receive, byte);
  }
  if ((m_regs.mcr & MCR_LOOP) != 0) {
    return; // the receiver listens to the transmitter only
  }
  receive(byte);
}

void
Uart8250::receive(LineByte byte)
{
  // The byte is judged under this UART's current format, which may differ from the format the
  // sender used.
  const ReceivedByte heard = receive_as(byte, format());
  // Error bits only ever add up here: a later good byte does not clear
  // them, only reading LSR does.
  std::uint8_t lsr = static_cast<std::uint8_t>(m_regs.lsr | LSR_DR);
  // Data-ready still set means the previous byte was never read, so this is an overrun, and the
  // new byte replaces the old one.
  if ((m_regs.lsr & LSR_DR) != 0) {
    lsr |= LSR_OE;
  }
  if (heard.framing_error) {
    lsr |= LSR_FE;
  }
  m_regs.lsr = lsr;
  m_regs.rbr = heard.data;
  update_interrupt();
}

void
Uart8250::set_modem_status(bool cts, bool dsr)
{
  // The peer drives only CTS and DSR, so RI and DCD stay clear outside loop-back.
  m_peer_inputs = static_cast<std::uint8_t>((cts ? MSR_CTS : 0) | (dsr ? MSR_DSR : 0));
  set_msr_inputs(m_peer_inputs);
  update_interrupt();
}

void
Uart8250::set_msr_inputs(std::uint8_t peer_inputs)
{
  std::uint8_t inputs = peer_inputs;
  if ((m_regs.mcr & MCR_LOOP) != 0) {
    const std::uint8_t mcr = m_regs.mcr;
    // In loop-back, RTS feeds CTS, DTR feeds DSR, OUT1 feeds RI and OUT2 feeds DCD.
    inputs = static_cast<std::uint8_t>(((mcr & MCR_RTS) != 0 ? MSR_CTS : 0) | ((mcr & MCR_DTR) != 0 ? MSR_DSR : 0) |
                                       ((mcr & MCR_OUT1) != 0 ? MSR_RI : 0) | ((mcr & MCR_OUT2) != 0 ? MSR_DCD : 0));
  }
  const std::uint8_t old = m_regs.msr;
  // Deltas already set are kept until MSR is read.
  std::uint8_t deltas = old & MSR_DELTAS;
  if (((old ^ inputs) & MSR_CTS) != 0) {
    deltas |= MSR_DCTS;
  }
  if (((old ^ inputs) & MSR_DSR) != 0) {
    deltas |= MSR_DDSR;
  }
  if (((old ^ inputs) & MSR_DCD) != 0) {
    deltas |= MSR_DDCD;
  }
  // TERI is set only on the trailing edge of RI, when it goes from set to clear.
  if ((old & MSR_RI) != 0 && (inputs & MSR_RI) == 0) {
    deltas |= MSR_TERI;
  }
  m_regs.msr = static_cast<std::uint8_t>(inputs | deltas);
}

} // namespace pc
