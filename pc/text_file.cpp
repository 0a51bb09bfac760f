#include "pc/text_file.h"

#include <cerrno>

#include <sys/stat.h>

namespace pc {

namespace {
constexpr int k_ctrl_z = 0x1A;
}

TextFile::TextFile(const char* name)
  : m_file(std::fopen(name, "rb"))
{
  if (m_file == nullptr) {
    m_error = errno;
    return;
  }
  // DOS refuses to open a directory as a file with "access denied" (error 5),
  // which its C library reports as EACCES; the host's C library opens it.
  struct stat status
  {};
  if (::fstat(fileno(m_file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(m_file);
    m_file = nullptr;
    m_error = EACCES;
  }
}

TextFile::~TextFile()
{
  if (m_file != nullptr) {
    std::fclose(m_file);
  }
}

int
TextFile::next_char()
{
  if (m_at_end) {
    return EOF;
  }
  int c = std::fgetc(m_file);
  if (c == k_ctrl_z || c == EOF) {
    m_at_end = true;
    return EOF;
  }
  if (c == '\r') {
    const int following = std::fgetc(m_file);
    if (following == '\n') {
      return '\n';
    }
    if (following != EOF) {
      std::ungetc(following, m_file);
    }
  }
  return c;
}

char*
TextFile::gets(char* buffer, int size)
{
  if (m_file == nullptr || size <= 0) {
    return nullptr;
  }
  int stored = 0;
  while (stored < size - 1) {
    const int c = next_char();
    if (c == EOF) {
      break;
    }
    buffer[stored++] = static_cast<char>(c);
    if (c == '\n') {
      break;
    }
  }
  if (stored == 0 && size > 1) {
    return nullptr;
  }
  buffer[stored] = '\0';
  return buffer;
}

} // namespace pc
