/*
 * Turns bytes from the reader function into fgets-style lines in three layers: raw_byte refills a
 * 256-byte buffer and returns any held-back byte first, next_char applies the CR LF and Ctrl-Z
 * rules, and gets fills the caller's buffer.
 */
#include "platform/text_reader.h"

namespace dos {

namespace {
constexpr int k_ctrl_z = 0x1A;
constexpr int k_cr = '\r';
constexpr int k_lf = '\n';
} // namespace

int
TextReader::raw_byte()
{
  if (m_pushed_back != k_end) {
    const int c = m_pushed_back;
    m_pushed_back = k_end;
    return c;
  }
  // The buffer is refilled only once it is used up; a count of 0 or below gives k_end and leaves
  // the buffer as it was.
  if (m_position == m_filled) {
    const int got = m_read(m_context, m_buffer, static_cast<int>(sizeof m_buffer));
    if (got <= 0) {
      return k_end;
    }
    m_position = 0;
    m_filled = got;
  }
  return m_buffer[m_position++];
}

int
TextReader::next_char()
{
  if (m_at_end) {
    return k_end;
  }
  const int c = raw_byte();
  if (c == k_ctrl_z || c == k_end) {
    m_at_end = true;
    return k_end;
  }
  if (c == k_cr) {
    const int following = raw_byte();
    if (following == k_lf) {
      return k_lf;
    }
    // A lone CR is returned as itself, and the byte read after it, even k_end, waits in
    // m_pushed_back for the next call.
    m_pushed_back = following;
  }
  return c;
}

char*
TextReader::gets(char* buffer, int size)
{
  if (size <= 0) {
    return nullptr;
  }
  int stored = 0;
  while (stored < size - 1) {
    const int c = next_char();
    if (c == k_end) {
      break;
    }
    buffer[stored++] = static_cast<char>(c);
    if (c == k_lf) {
      break;
    }
  }
  if (stored == 0 && size > 1) {
    return nullptr;
  }
  buffer[stored] = '\0';
  return buffer;
}

} // namespace dos
