#include "pc/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace pc {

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

TextFile::TextFile(const std::uint8_t* contents, std::size_t size)
  : m_contents(contents != nullptr ? contents : reinterpret_cast<const std::uint8_t*>(""))
  , m_size(contents != nullptr ? size : 0)
{
}

TextFile::~TextFile()
{
  if (m_file != nullptr) {
    std::fclose(m_file);
  }
}

int
TextFile::read_bytes(void* file, std::uint8_t* buffer, int size)
{
  auto& self = *static_cast<TextFile*>(file);
  if (self.m_contents != nullptr) {
    const std::size_t got = std::min(static_cast<std::size_t>(size), self.m_size - self.m_position);
    std::memcpy(buffer, self.m_contents + self.m_position, got);
    self.m_position += got;
    return static_cast<int>(got);
  }
  const std::size_t got = std::fread(buffer, 1, static_cast<std::size_t>(size), self.m_file);
  return got > 0 ? static_cast<int>(got) : (std::ferror(self.m_file) != 0 ? -1 : 0);
}

char*
TextFile::gets(char* buffer, int size)
{
  if (!ok()) {
    return nullptr;
  }
  return m_reader.gets(buffer, size);
}

} // namespace pc
