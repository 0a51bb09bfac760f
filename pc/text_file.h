// A file opened for reading in DOS text mode: the host's file under the same
// text-mode reader as the DOS program (platform/text_reader.h).
#pragma once

#include "platform/text_reader.h"

#include <cstdint>
#include <cstdio>

namespace pc {

class TextFile
{
public:
  // Opens `name` for reading; ok() tells whether it worked, error() why not (errno).
  explicit TextFile(const char* name);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool ok() const { return m_file != nullptr; }
  int error() const { return m_error; }

  // fgets() in DOS text mode: CR LF reads as LF, a CR not followed by LF is an
  // ordinary character, Ctrl-Z (1Ah) ends the file and nothing behind it is
  // read. Reads at most size - 1 characters, up to and including LF, and
  // appends a zero. Returns nullptr when the end of the file (or a read
  // error) comes before any character of a new line.
  char* gets(char* buffer, int size);

private:
  static int read_bytes(void* file, std::uint8_t* buffer, int size);

  std::FILE* m_file = nullptr;
  int m_error = 0;
  dos::TextReader m_reader{ read_bytes, this };
};

} // namespace pc
