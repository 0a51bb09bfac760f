// The 8250/16450 UART of one COM port card.
//
// Quirks of the chip that the model keeps, in plain words:
// - With LCR bit 7 (DLAB) set, offsets 0 and 1 reach the divisor latch
//   instead of RBR/THR and IER.
// - One receive buffer, no FIFO: a byte that arrives while data-ready is
//   still set replaces the unread one and sets overrun.
// - Line status error bits (overrun, parity, framing, break) stay until LSR
//   is read, however many good bytes follow; reading LSR clears them. Modem
//   status delta bits likewise clear when MSR is read.
// - The transmitter is double buffered: a byte written to THR moves at once
//   into an idle shift register (THRE stays set, TEMT clears), so a second
//   byte can wait in THR while the first is on the line.
// - Not of the chip but of the model: once the last byte is out, TEMT waits
//   until a host link has handed over what its far end sent until then, so
//   a program that waits for TEMT sees the line as it was at that moment.
// - The "THR empty" interrupt is raised when THR empties and when ETBEI is
//   enabled while THR is already empty; reading IIR while it is the reported
//   source, or writing THR, takes it back.
// - On a PC card MCR's OUT2 gates the interrupt output onto the bus: with
//   OUT2 clear no interrupt reaches the controller, whatever IER says.
// - Loop-back (MCR bit 4): the transmitter feeds the receiver, and the modem
//   status inputs follow DTR, RTS, OUT1 and OUT2; nothing reaches the peer,
//   and the chip holds its DTR and RTS pins inactive while it lasts.
#pragma once

#include "pc/line.h"
#include "pc/owned_events.h"
#include "pc/peer.h"
#include "pc/scheduler.h"

#include <cstdint>
#include <functional>

namespace pc {

class Uart8250 final : public ComLine
{
public:
  struct Registers
  {
    std::uint8_t rbr = 0;      // +0 read: receive buffer
    std::uint8_t thr = 0;      // +0 write: transmit holding register
    std::uint8_t ier = 0;      // +1: interrupt enable
    std::uint8_t lcr = 0;      // +3: line control
    std::uint8_t mcr = 0;      // +4: modem control
    std::uint8_t lsr = 0x60;   // +5: line status (THRE and TEMT after reset)
    std::uint8_t msr = 0;      // +6: modem status
    std::uint8_t scr = 0;      // +7: scratch
    std::uint16_t divisor = 0; // DLL/DLM at +0/+1 while DLAB is set
    std::uint8_t tsr = 0;      // transmit shift register
    bool thre_interrupt = false;
  };

  // Register offsets.
  static constexpr std::uint8_t RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, LCR = 3, MCR = 4, LSR = 5,
                                MSR = 6, SCR = 7;

  static constexpr std::uint8_t IER_RDA = 0x01;  // received data available
  static constexpr std::uint8_t IER_THRE = 0x02; // THR empty
  static constexpr std::uint8_t IER_RLS = 0x04;  // receiver line status
  static constexpr std::uint8_t IER_MS = 0x08;   // modem status
  static constexpr std::uint8_t IER_MASK = 0x0F;

  static constexpr std::uint8_t IIR_NONE = 0x01; // no interrupt pending
  static constexpr std::uint8_t IIR_MS = 0x00;
  static constexpr std::uint8_t IIR_THRE = 0x02;
  static constexpr std::uint8_t IIR_RDA = 0x04;
  static constexpr std::uint8_t IIR_RLS = 0x06;

  static constexpr std::uint8_t LCR_FRAME = 0x3F; // word length, stop bits, parity
  static constexpr std::uint8_t LCR_BREAK = 0x40;
  static constexpr std::uint8_t LCR_DLAB = 0x80;

  static constexpr std::uint8_t MCR_DTR = 0x01;
  static constexpr std::uint8_t MCR_RTS = 0x02;
  static constexpr std::uint8_t MCR_OUT1 = 0x04;
  static constexpr std::uint8_t MCR_OUT2 = 0x08;
  static constexpr std::uint8_t MCR_LOOP = 0x10;
  static constexpr std::uint8_t MCR_MASK = 0x1F;

  static constexpr std::uint8_t LSR_DR = 0x01;
  static constexpr std::uint8_t LSR_OE = 0x02;
  static constexpr std::uint8_t LSR_PE = 0x04;
  static constexpr std::uint8_t LSR_FE = 0x08;
  static constexpr std::uint8_t LSR_BI = 0x10;
  static constexpr std::uint8_t LSR_THRE = 0x20;
  static constexpr std::uint8_t LSR_TEMT = 0x40;
  static constexpr std::uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;

  static constexpr std::uint8_t MSR_DCTS = 0x01;
  static constexpr std::uint8_t MSR_DDSR = 0x02;
  static constexpr std::uint8_t MSR_TERI = 0x04;
  static constexpr std::uint8_t MSR_DDCD = 0x08;
  static constexpr std::uint8_t MSR_CTS = 0x10;
  static constexpr std::uint8_t MSR_DSR = 0x20;
  static constexpr std::uint8_t MSR_RI = 0x40;
  static constexpr std::uint8_t MSR_DCD = 0x80;
  static constexpr std::uint8_t MSR_DELTAS = 0x0F;

  enum class Direction
  {
    transmit,
    receive,
  };
  // Sees every byte on the line: sent (when it has left the shift register)
  // and received (as it arrived, before the receiver judged it).
  using LineObserver = std::function<void(Direction, LineByte)>;
  // Sees DTR and RTS as the pins drive them, at every change.
  using ModemObserver = std::function<void(bool dtr, bool rts)>;

  // Its events are cancelled when it goes; the scheduler must outlive it.
  explicit Uart8250(Scheduler& scheduler);
  ~Uart8250() override = default;
  Uart8250(const Uart8250&) = delete;
  Uart8250& operator=(const Uart8250&) = delete;

  // Register access at `offset` (0..7) from the card's base address.
  std::uint8_t read(std::uint8_t offset);
  void write(std::uint8_t offset, std::uint8_t value);
  // What read() would give, without clearing anything.
  std::uint8_t peek(std::uint8_t offset) const;

  // The card's interrupt output (already gated by OUT2); called on changes.
  void set_irq_callback(std::function<void(bool)> callback) { m_on_irq = std::move(callback); }
  bool irq_output() const { return m_irq; }
  void set_line_observer(LineObserver observer) { m_observer = std::move(observer); }
  void set_modem_observer(ModemObserver observer) { m_modem_observer = std::move(observer); }

  // The cable's far end; nullptr for nothing plugged in. Not owned.
  void set_peer(Peer* peer) { m_peer = peer; }

  // The setting the receiver and transmitter use now.
  LineFormat format() const { return LineFormat{ m_regs.divisor, static_cast<std::uint8_t>(m_regs.lcr & LCR_FRAME) }; }
  const Registers& registers() const { return m_regs; }
  // Bytes that have reached the receiver since power-on, whatever it made of them.
  std::uint64_t arrivals() const { return m_arrivals; }

  // ComLine
  void deliver(LineByte byte) override;
  void set_modem_status(bool cts, bool dsr) override;
  bool modem_status_interrupt_enabled() const override { return (m_regs.ier & IER_MS) != 0; }

private:
  void update_interrupt();
  std::uint8_t interrupt_identification() const;
  // DTR and RTS as the pins show them (MCR bits, or none in loop-back).
  std::uint8_t modem_outputs() const;
  void start_transmit();
  void transmit_done();
  void set_transmitter_empty();
  void receive(LineByte byte);
  void set_msr_inputs(std::uint8_t inputs);
  void notify_format();

  OwnedEvents m_events;
  Registers m_regs;
  bool m_tsr_busy = false;
  // Counts the times the transmitter went empty, so a TEMT put off until the
  // peer's view is current is not set for an earlier emptying.
  std::uint64_t m_emptied = 0;
  std::uint64_t m_arrivals = 0;
  bool m_irq = false;
  std::uint8_t m_peer_inputs = 0; // CTS/DSR as the peer drives them
  LineFormat m_notified{};
  Peer* m_peer = nullptr;
  std::function<void(bool)> m_on_irq;
  LineObserver m_observer;
  ModemObserver m_modem_observer;
};

} // namespace pc
