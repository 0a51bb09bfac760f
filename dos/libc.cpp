// The C library functions the tool and our runtime use, for the real-mode
// build, which links no C library.
#include "dos/round_down.h"

#include <cstddef>
#include <cstdint>

extern "C"
{

  void* memset(void* destination, int value, std::size_t count)
  {
    auto* d = static_cast<unsigned char*>(destination);
    for (std::size_t i = 0; i < count; ++i) {
      d[i] = static_cast<unsigned char>(value);
    }
    return destination;
  }

  void* memcpy(void* destination, const void* source, std::size_t count)
  {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < count; ++i) {
      d[i] = s[i];
    }
    return destination;
  }

  void* memmove(void* destination, const void* source, std::size_t count)
  {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d < s) {
      for (std::size_t i = 0; i < count; ++i) {
        d[i] = s[i];
      }
    } else {
      for (std::size_t i = count; i > 0; --i) {
        d[i - 1] = s[i - 1];
      }
    }
    return destination;
  }

  int memcmp(const void* a, const void* b, std::size_t count)
  {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < count; ++i) {
      if (x[i] != y[i]) {
        return x[i] < y[i] ? -1 : 1;
      }
    }
    return 0;
  }

  std::size_t strlen(const char* text)
  {
    std::size_t length = 0;
    while (text[length] != '\0') {
      ++length;
    }
    return length;
  }

  int strcmp(const char* a, const char* b)
  {
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  }

  int strncmp(const char* a, const char* b, std::size_t count)
  {
    for (std::size_t i = 0; i < count; ++i) {
      if (a[i] != b[i] || a[i] == '\0') {
        return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
      }
    }
    return 0;
  }

  const char* strstr(const char* haystack, const char* needle)
  {
    if (*needle == '\0') {
      return haystack;
    }
    for (; *haystack != '\0'; ++haystack) {
      std::size_t i = 0;
      while (needle[i] != '\0' && haystack[i] == needle[i]) {
        ++i;
      }
      if (needle[i] == '\0') {
        return haystack;
      }
    }
    return nullptr;
  }

  double floor(double value)
  {
    return dos::round_down(value);
  }

} // extern "C"
