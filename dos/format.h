// The C library's printf, as far as the tool uses it: %c %s %d %i %u %o %x
// %X %f %F and %%, with the flags - + space # 0, a width and a precision
// (digits or *), and the length modifiers hh h l ll. %f is exact: the
// decimal digits of the double's own value, rounded half to even as the
// host's C library rounds them. Anything else is copied as it stands.
//
// Plain C++ with no platform calls: the genuine DOS program formats with it,
// and the host's tests hold it against the host's printf.
#pragma once

#include <cstdarg>

namespace dos {

// Where formatted characters go, one at a time.
struct FormatSink
{
  void (*put)(FormatSink& self, char c);
};

void vformat(FormatSink& sink, const char* format, std::va_list args);

} // namespace dos
