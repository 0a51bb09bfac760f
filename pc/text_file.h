// A file opened for reading in DOS text mode: the host's file under the same
// text-mode reader as the DOS program (platform/text_reader.h).
#pragma once

#include "platform/text_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace pc {

class TextFile
{
public:
  // Opens `name` for reading; ok() tells whether it worked, error() why not (errno).
  explicit TextFile(const char* name);
  // A file whose bytes are held in memory (`size` bytes at `contents`, kept
  // alive by the caller), read exactly as a host file with those bytes: for
  // programs that read many files, such as the HEX loader's fuzz target.
  TextFile(const std::uint8_t* contents, std::size_t size);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool ok() const { return m_file != nullptr || m_contents != nullptr; }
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
  const std::uint8_t* m_contents = nullptr; // a file in memory: its bytes
  std::size_t m_size = 0;
  std::size_t m_position = 0;
  int m_error = 0;
  dos::TextReader m_reader{ read_bytes, this };
};

// The handle the runtime's file calls (pc::dos_fgets) take for `file`.
struct DosFile;
DosFile* dos_file(TextFile& file);

} // namespace pc
