/*
 * Runs three receive channels through one set of routines that take a channel's record address.
 * open_channel fills a SerialChannel record in the driver segment, hooks the vector to that
 * channel's isr entry and unmasks the line. receive_interrupt, entered through that vector,
 * appends bytes to the caller's ring and raises count. read_channel copies them out from
 * read_offset and lowers count, and close_channel puts back what open saved. count and
 * overflow_mark are written both by the handler and by the reader.
 */
#include "serial/receive_channel.h"

#include "platform/runtime.h"
#include "serial/dos_calls.h"
#include "serial/driver_segment.h"
#include "serial/serial_channel.h"
#include "serial/uart_registers.h"

#include <array>

namespace serial {

namespace {

// Where a port's card interrupts when the caller leaves it to the driver.
struct DefaultAssignment
{
  std::uint8_t vector;
  std::uint8_t and_value; // clears the line's bit in the mask register
};

// Each and_value has a 0 only at the line's IRQ bit, so EFh clears bit 4 for IRQ 4. Each vector is
// 08h plus the IRQ, so IRQ 4 uses 0Ch.
constexpr std::array<DefaultAssignment, k_port_count> k_default_assignment{ {
  { 0x0C, 0xEF }, // COM1, IRQ 4
  { 0x0B, 0xF7 }, // COM2, IRQ 3
  { 0x0D, 0xDF }, // COM3, IRQ 5
  { 0x0A, 0xFB }, // COM4, IRQ 2
} };

// The offset sum wraps within the record's segment, as every FarPtr offset sum does.
constexpr pc::FarPtr
field(pc::FarPtr record, std::uint16_t offset)
{
  return record + offset;
}

std::uint16_t
load16(pc::FarPtr record, std::uint16_t offset)
{
  return pc::peekw(field(record, offset));
}

std::uint8_t
load8(pc::FarPtr record, std::uint16_t offset)
{
  return pc::peekb(field(record, offset));
}

void
store16(pc::FarPtr record, std::uint16_t offset, std::uint16_t value)
{
  pc::pokew(field(record, offset), value);
}

void
store8(pc::FarPtr record, std::uint16_t offset, std::uint8_t value)
{
  pc::pokeb(field(record, offset), value);
}

// A far address in a record: offset word, then segment word.
pc::FarPtr
load_far(pc::FarPtr record, std::uint16_t offset)
{
  const std::uint16_t far_offset = load16(record, offset);
  const std::uint16_t far_segment = load16(record, static_cast<std::uint16_t>(offset + 2));
  return pc::far(far_segment, far_offset);
}

void
store_far(pc::FarPtr record, std::uint16_t offset, pc::FarPtr value)
{
  store16(record, offset, value.offset);
  store16(record, static_cast<std::uint16_t>(offset + 2), value.segment);
}

constexpr std::uint8_t
low_byte(std::uint16_t word)
{
  return static_cast<std::uint8_t>(word & 0xFF);
}

constexpr std::uint16_t
plus(std::uint16_t a, std::uint16_t b)
{
  return static_cast<std::uint16_t>(a + b);
}

std::int16_t
open_channel(pc::FarPtr record, void (*entry)(), std::uint16_t port, pc::FarPtr buffer, std::uint16_t capacity,
             std::uint16_t error_flag, std::uint16_t mask, std::uint16_t vector_number, std::uint16_t controller_port)
{
  // Only the low byte of port is used, so 0101h opens COM1.
  const std::uint8_t com = low_byte(port);
  if (com < 1 || com > k_port_count) {
    return -1;
  }
  // Offsets are 16-bit: a ring past the segment's end would wrap onto
  // whatever lies at the segment's start.
  if (std::uint32_t{ buffer.offset } + capacity > 0x10000u) {
    return -1;
  }
  const std::uint16_t base = pc::peekw(k_bios_com_table + static_cast<std::uint16_t>(2 * (com - 1)));
  // The base is stored before it is checked, so a refused open still writes 0 into base_port.
  store16(record, channel_field::base_port, base);
  if (base == 0) {
    return -1;
  }

  store8(record, channel_field::error_mark, low_byte(error_flag));
  // A capacity of 0 passes every check; the handler then finds the ring full for each byte and
  // drops it.
  store16(record, channel_field::capacity, capacity);
  // write_offset and read_offset both start at the ring's start, while count keeps whatever value
  // it had.
  store16(record, channel_field::write_offset, buffer.offset);
  store16(record, channel_field::read_offset, buffer.offset);
  store16(record, channel_field::buffer_start, buffer.offset);
  // buffer_end is one past the last slot. A ring that reaches the segment's end gives 0, which the
  // 16-bit increments in the handler and reader also reach, so the wrap still works.
  store16(record, channel_field::buffer_end, plus(buffer.offset, capacity));
  store16(record, channel_field::buffer_segment, buffer.segment);
  store16(record, channel_field::pic_port, pic::k_first_command);

  std::uint8_t and_value = 0;
  std::uint8_t vector = 0;
  std::uint16_t pic_port = pic::k_first_command;
  // Only a non-zero mask uses vector_number and controller_port; with mask 0 both are ignored and
  // the first controller is used.
  if (mask != 0) {
    and_value = low_byte(mask);
    vector = low_byte(vector_number);
    pic_port = controller_port;
    store16(record, channel_field::pic_port, pic_port);
  } else {
    const DefaultAssignment& assignment = k_default_assignment[com - 1u];
    and_value = assignment.and_value;
    vector = assignment.vector;
  }

  store8(record, channel_field::vector, vector);
  // The old vector is saved before the new one is set, so close_channel can restore it.
  store_far(record, channel_field::old_vector, dos_call::get_vector(vector));
  dos_call::set_vector(vector, pc::far_entry(entry));

  pc::disable();

  const std::uint16_t mask_port = plus(pic_port, pic::k_mask_offset);
  const std::uint8_t imr = pc::inp(mask_port);
  // saved_imr_bit keeps only the bits the AND clears that were set before. With IMR B8h and EFh it
  // is 10h, the new IMR is A8h, and close_channel ORs just 10h back.
  store8(record, channel_field::saved_imr_bit, static_cast<std::uint8_t>(imr & ~and_value));
  pc::outp(mask_port, static_cast<std::uint8_t>(imr & and_value));

  // Stale bytes and pending status would otherwise raise an interrupt at once.
  pc::inp(plus(base, uart::k_rbr));
  pc::inp(plus(base, uart::k_rbr));

  store8(record, channel_field::saved_ier, pc::inp(plus(base, uart::k_ier)));
  pc::outp(plus(base, uart::k_ier), uart::k_ier_received_data);

  const std::uint8_t mcr = pc::inp(plus(base, uart::k_mcr));
  store8(record, channel_field::saved_mcr, mcr);
  pc::outp(plus(base, uart::k_mcr), static_cast<std::uint8_t>(mcr | uart::k_mcr_out2));

  // RBR is read again after IER and OUT2 are set, so a byte that arrived during set-up does not
  // raise the first interrupt.
  pc::inp(plus(base, uart::k_rbr));
  pc::inp(plus(base, uart::k_rbr));

  // A request left in service at the first controller would block this line.
  pc::outp(pic::k_first_command, pic::k_end_of_interrupt);

  pc::enable();
  return 0;
}

void
receive_interrupt(pc::FarPtr record)
{
  const std::uint16_t base = load16(record, channel_field::base_port);
  // IIR is read and its value discarded.
  pc::inp(plus(base, uart::k_iir));

  // The loop keeps storing bytes while LSR reports data ready, so one interrupt empties a burst.
  for (;;) {
    const std::uint16_t count = load16(record, channel_field::count);
    // A full ring drops only the byte now in RBR, marks the overflow and ends the loop; count is
    // not raised.
    if (count >= load16(record, channel_field::capacity)) {
      pc::inp(plus(base, uart::k_rbr));
      store8(record, channel_field::overflow_mark, k_overflow);
      break;
    }
    // count is raised before the byte is stored. The reader cannot run in between, because the
    // handler runs with interrupts disabled.
    store16(record, channel_field::count, plus(count, 1));

    std::uint8_t byte = pc::inp(plus(base, uart::k_rbr));
    // error_mark is read for each byte, so a change by ser_set_error_flag applies from the next
    // byte.
    if (load8(record, channel_field::error_mark) != 0) {
      const std::uint8_t status = pc::inp(plus(base, uart::k_lsr));
      if ((status & (uart::k_lsr_parity_error | uart::k_lsr_framing_error)) != 0) {
        byte = k_error_byte;
      }
    }

    const std::uint16_t write_offset = load16(record, channel_field::write_offset);
    pc::pokeb(pc::far(load16(record, channel_field::buffer_segment), write_offset), byte);
    // Example with start 1000h and capacity 3E8h: end is 13E8h, so a byte written at 13E7h moves
    // write_offset back to 1000h.
    std::uint16_t next = plus(write_offset, 1);
    if (next == load16(record, channel_field::buffer_end)) {
      next = load16(record, channel_field::buffer_start);
    }
    store16(record, channel_field::write_offset, next);

    if ((pc::inp(plus(base, uart::k_lsr)) & uart::k_lsr_data_ready) == 0) {
      break;
    }
  }

  const std::uint16_t pic_port = load16(record, channel_field::pic_port);
  pc::outp(pic_port, pic::k_end_of_interrupt);
  // The ports are compared by low byte, so 20h sends one end of interrupt and A0h sends two.
  if (low_byte(pic_port) != low_byte(pic::k_first_command)) {
    // The second controller cascades through the first: both need the end.
    pc::outp(pic::k_first_command, pic::k_end_of_interrupt);
  }
}

std::uint16_t
read_channel(pc::FarPtr record, std::uint8_t* destination, std::uint16_t n)
{
  // One load: the handler may raise count while we copy.
  const std::uint16_t waiting = load16(record, channel_field::count);
  if (waiting == 0 || n == 0) {
    return 0;
  }
  // Example: with 5 waiting and n of 3, three bytes are copied and 2 stay counted. Bytes that
  // arrive during the copy are left for the next read.
  const std::uint16_t taken = n < waiting ? n : waiting;

  const std::uint16_t segment = load16(record, channel_field::buffer_segment);
  const std::uint16_t start = load16(record, channel_field::buffer_start);
  const std::uint16_t end = load16(record, channel_field::buffer_end);
  std::uint16_t offset = load16(record, channel_field::read_offset);
  // The copy wraps at buffer_end exactly as the handler does.
  for (std::uint16_t i = 0; i < taken; ++i) {
    destination[i] = pc::peekb(pc::far(segment, offset));
    offset = plus(offset, 1);
    if (offset == end) {
      offset = start;
    }
  }
  store16(record, channel_field::read_offset, offset);

  // Only after the copy: until then the handler must not reuse those slots.
  pc::atomic_subw(field(record, channel_field::count), taken);
  // overflow_mark is cleared on every read that takes at least one byte.
  store8(record, channel_field::overflow_mark, 0);
  return taken;
}

std::uint16_t
channel_status(pc::FarPtr record, std::uint16_t* mark_out)
{
  const std::uint8_t mark = load8(record, channel_field::overflow_mark);
  const std::uint16_t count = load16(record, channel_field::count);
  // The mark byte is copied into both halves, so a mark of FFh is reported as FFFFh and 0 as
  // 0000h.
  if (mark_out != nullptr) {
    *mark_out = static_cast<std::uint16_t>(mark << 8 | mark);
  }
  return count;
}

void
close_channel(pc::FarPtr record)
{
  // All four restores happen with interrupts disabled, so the handler never runs on a
  // half-restored line.
  pc::disable();

  const std::uint16_t mask_port = plus(load16(record, channel_field::pic_port), pic::k_mask_offset);
  // OR-ing the saved bits back masks the line again only if it was masked before the open;
  // otherwise the mask register is unchanged.
  pc::outp(mask_port, static_cast<std::uint8_t>(pc::inp(mask_port) | load8(record, channel_field::saved_imr_bit)));

  const std::uint16_t base = load16(record, channel_field::base_port);
  pc::outp(plus(base, uart::k_ier), load8(record, channel_field::saved_ier));
  pc::outp(plus(base, uart::k_mcr), load8(record, channel_field::saved_mcr));

  // The vector number and old handler come from the record, so this must follow an open that
  // stored them.
  dos_call::set_vector(load8(record, channel_field::vector), load_far(record, channel_field::old_vector));

  pc::enable();
}

} // namespace

std::int16_t
ser_open(std::uint16_t port, pc::FarPtr buffer, std::uint16_t capacity, std::uint16_t error_flag, std::uint16_t mask,
         std::uint16_t vector_number, std::uint16_t controller_port)
{
  // Each channel pairs its own record with its own isr entry, so the handler behind a vector
  // always works on the record opened with it.
  return open_channel(k_channel_a, &ser_rx_isr, port, buffer, capacity, error_flag, mask, vector_number,
                      controller_port);
}

std::int16_t
ser_open_b(std::uint16_t port, pc::FarPtr buffer, std::uint16_t capacity, std::uint16_t error_flag, std::uint16_t mask,
           std::uint16_t vector_number, std::uint16_t controller_port)
{
  return open_channel(k_channel_b, &ser_rx_isr_b, port, buffer, capacity, error_flag, mask, vector_number,
                      controller_port);
}

std::int16_t
ser_open_c(std::uint16_t port, pc::FarPtr buffer, std::uint16_t capacity, std::uint16_t error_flag, std::uint16_t mask,
           std::uint16_t vector_number, std::uint16_t controller_port)
{
  return open_channel(k_channel_c, &ser_rx_isr_c, port, buffer, capacity, error_flag, mask, vector_number,
                      controller_port);
}

std::uint16_t
ser_read(std::uint8_t* destination, std::uint16_t n)
{
  return read_channel(k_channel_a, destination, n);
}

std::uint16_t
ser_read_b(std::uint8_t* destination, std::uint16_t n)
{
  return read_channel(k_channel_b, destination, n);
}

std::uint16_t
ser_read_c(std::uint8_t* destination, std::uint16_t n)
{
  return read_channel(k_channel_c, destination, n);
}

std::uint16_t
ser_status(std::uint16_t* mark_out)
{
  return channel_status(k_channel_a, mark_out);
}

std::uint16_t
ser_status_b(std::uint16_t* mark_out)
{
  return channel_status(k_channel_b, mark_out);
}

std::uint16_t
ser_status_c(std::uint16_t* mark_out)
{
  return channel_status(k_channel_c, mark_out);
}

void
ser_set_error_flag(std::uint16_t error_flag)
{
  // Only the error_mark byte is written; nothing checks that the channel is open.
  store8(k_channel_a, channel_field::error_mark, low_byte(error_flag));
}

void
ser_set_error_flag_b(std::uint16_t error_flag)
{
  store8(k_channel_b, channel_field::error_mark, low_byte(error_flag));
}

void
ser_set_error_flag_c(std::uint16_t error_flag)
{
  store8(k_channel_c, channel_field::error_mark, low_byte(error_flag));
}

void
ser_close()
{
  close_channel(k_channel_a);
}

void
ser_close_b()
{
  close_channel(k_channel_b);
}

void
ser_close_c()
{
  close_channel(k_channel_c);
}

pc::FarPtr
ser_channel_info()
{
  // The record's address is fixed for the run, whether or not the channel is open.
  return k_channel_a;
}

void
ser_rx_isr()
{
  // Only forwards channel A's record; any other register work is done by the entry that far_entry
  // provides.
  receive_interrupt(k_channel_a);
}

void
ser_rx_isr_b()
{
  receive_interrupt(k_channel_b);
}

void
ser_rx_isr_c()
{
  receive_interrupt(k_channel_c);
}

} // namespace serial
