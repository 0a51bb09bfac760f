// Reading a file in DOS text mode, as the C library's fgets() does in a
// stream opened with "r": CR LF reads as LF, a CR not followed by LF is an
// ordinary character, Ctrl-Z (1Ah) ends the file and nothing behind it is
// read. The bytes come from a plain reader function (INT 21h 3Fh in the DOS
// program, a string in the host's tests).
#pragma once

#include <cstdint>

namespace dos {

class TextReader
{
public:
  // Reads up to `size` bytes into `buffer`: the count, 0 at the end of the
  // file, negative for a read error (which also ends the file).
  using ReadBytes = int (*)(void* context, std::uint8_t* buffer, int size);

  TextReader(ReadBytes read, void* context)
    : m_read(read)
    , m_context(context)
  {
  }

  // fgets(): at most size - 1 characters, up to and including LF, then a
  // zero. nullptr when the end of the file comes before any character of a
  // new line (with size 1 the empty text, as fgets gives it).
  char* gets(char* buffer, int size);

private:
  static constexpr int k_end = -1;
  int raw_byte();  // next byte of the file, or k_end
  int next_char(); // next character after the text-mode translation, or k_end

  ReadBytes m_read;
  void* m_context;
  std::uint8_t m_buffer[256];
  int m_position = 0;
  int m_filled = 0;
  int m_pushed_back = k_end; // a byte read ahead after a CR
  bool m_at_end = false;
};

} // namespace dos
