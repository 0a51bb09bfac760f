// Files the PC and the devices on its lines write: the trace, kt9's image and
// log. While the set-up is read they are only looked at (nothing is created,
// emptied or opened for writing), so a bad setting destroys nothing; the
// trace never overwrites a file that is not a trace of ours.
#pragma once

#include <cstdio>
#include <string>

namespace pc {

// The first line of every trace file: how a later run knows the file is a
// trace it may overwrite.
inline constexpr char k_trace_header[] = "# tavisro trace\n";

// Whether `path` can take a file written during or at the end of the run: an
// existing file we may write (not a directory; not a FIFO, whose writer would
// wait for a reader), or a new file in a directory we may write to; not a
// symbolic link that leads nowhere, whose target would be created elsewhere. False
// with the reason in `why` (no variable name).
bool check_output_path(const std::string& path, std::string& why);

// Whether `a` and `b` name one file: the same file where it exists (through
// any spelling or link), the same place where it does not yet.
bool same_file(const std::string& a, const std::string& b);

// Opens `path` to write a whole file, emptied, without ever waiting: a
// regular file (new or existing) or a character device (/dev/null) is
// taken; a FIFO or a socket put there since the set-up looked is refused. -1 with the reason in `why` (the
// system's text where the system refused).
int open_regular_for_writing(const std::string& path, std::string& why);

// Whether `path` may take the trace: a new file, an empty one, the trace of
// an earlier run (its first line is k_trace_header), a FIFO or a character
// device (a terminal, /dev/null). Any other existing file is refused and
// never overwritten. False with the reason in `why`.
bool check_trace_path(const std::string& path, std::string& why);

// Opens the trace as check_trace_path allows, checking again as it opens: a
// FIFO without a reader is refused rather than waited for, a trace of ours
// is emptied, and the header is written and flushed. nullptr with the reason
// in `why`; a file it created is then removed again.
std::FILE* open_trace_file(const std::string& path, std::string& why);

} // namespace pc
