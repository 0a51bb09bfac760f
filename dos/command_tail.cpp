#include "dos/command_tail.h"

namespace dos {

namespace {
bool
is_blank(char c)
{
  return c == ' ' || c == '\t';
}
} // namespace

int
split_command_tail(char* tail, char** argv, int room)
{
  int count = 0;
  char* read = tail;
  char* write = tail;
  for (;;) {
    while (is_blank(*read)) {
      ++read;
    }
    if (*read == '\0') {
      break;
    }
    // Copied down over itself: quotes and escapes make it shorter, never longer.
    char* argument = write;
    bool quoted = false;
    while (*read != '\0' && (quoted || !is_blank(*read))) {
      if (*read == '\\' && read[1] == '"') {
        *write++ = '"';
        read += 2;
      } else if (*read == '"') {
        quoted = !quoted;
        ++read;
      } else {
        *write++ = *read++;
      }
    }
    const bool more = *read != '\0';
    *write++ = '\0';
    if (more) {
      ++read;
    }
    if (count < room) {
      argv[count] = argument;
    }
    ++count;
    if (!more) {
      break;
    }
  }
  return count < room ? count : room;
}

} // namespace dos
