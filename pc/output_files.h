// Files the PC and the devices on its lines write: the trace, the waveform,
// the run's report, kt9's image and log. While the set-up is read they are
// only looked at (nothing is created, emptied or opened for writing), so a
// bad setting destroys nothing; the trace, the waveform and the report never
// overwrite a file that is not one of ours.
#pragma once

#include <cstdio>
#include <string>

namespace pc {

// The first line of every trace file: how a later run knows the file is a
// trace it may overwrite.
inline constexpr char k_trace_header[] = "# tavisro trace\n";
// The first line of every waveform (a VCD comment, so viewers skip it).
inline constexpr char k_vcd_header[] = "$comment tavisro line waveform $end\n";
// How every report starts: JSON, but always written with this first line.
inline constexpr char k_report_header[] = "{\n  \"tavisro_report\": 1,\n";

// A file of ours that is written as the run goes: its first line, and what
// it is called in the reason for leaving another file alone.
struct OwnedFile
{
  const char* header;
  const char* name; // "trace"
};
inline constexpr OwnedFile k_trace_file{ k_trace_header, "trace" };
inline constexpr OwnedFile k_vcd_file{ k_vcd_header, "waveform" };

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

// The same two for any file of ours written as the run goes (the trace, the
// waveform): `kind` names its header and what it is.
bool check_owned_path(const std::string& path, const OwnedFile& kind, std::string& why);
std::FILE* open_owned_file(const std::string& path, const OwnedFile& kind, std::string& why);

// Whether `path` may take the run's report, written whole at the end by
// renaming a new file over it: a new file in a directory we may write to, an
// empty file, or the report of an earlier run (it starts with
// k_report_header). A FIFO, a device or any other file is refused. False
// with the reason in `why`.
bool check_report_path(const std::string& path, std::string& why);

// Writes `text` to `path` as a reader must see it, whole or not at all: a
// new file beside it, synced, then renamed over it. Checks `path` again
// first, as check_report_path does (a symbolic link is followed: the file
// it names is replaced). False with the reason in `why`; no file is left
// behind.
bool write_report_file(const std::string& path, const std::string& text, std::string& why);

} // namespace pc
