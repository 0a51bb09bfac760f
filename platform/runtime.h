// The PC as the tool sees it: the small set of plain calls that real-mode code
// under DOS has (port I/O, far memory, the interrupt flag, BIOS and DOS
// services, the C runtime's console and file streams, process exit).
//
// app/, serial/ and console/ reach the platform through this header alone.
// Every call is a call into the machine: time passes (one modelled
// instruction's worth in the virtual clock) and a pending, unmasked interrupt
// is delivered first while the interrupt flag is set. Waiting loops therefore
// see received bytes and timer ticks without anything else.
//
// INT 21h and the console and file calls below go through DOS: there, with
// interrupts enabled, DOS acts on a Ctrl-Break (a host signal that ends the
// run) by running INT 23h. Port and memory calls never do; process exit
// does not check.
#pragma once

#include "platform/far_ptr.h"
#include "platform/regs.h"

#include <cstdint>

namespace pc {

// ---- I/O ports --------------------------------------------------------------
std::uint8_t inp(std::uint16_t port);
void outp(std::uint16_t port, std::uint8_t value);

// ---- memory at far addresses --------------------------------------------------
std::uint8_t peekb(FarPtr at);
std::uint16_t peekw(FarPtr at); // little endian, offset wraps within the segment
// peekw again and again while it gives `noted`, `most` times at most; returns
// how many reads gave `noted`. A delay loop's passes: a pass is one read, the
// same wherever the loop is run.
std::uint32_t peekw_while(FarPtr at, std::uint16_t noted, std::uint32_t most);
void pokeb(FarPtr at, std::uint8_t value);
void pokew(FarPtr at, std::uint16_t value);
// One indivisible read-modify-write of a memory word (like SUB [mem],reg):
// an interrupt cannot fall between its load and its store. Returns the old value.
std::uint16_t atomic_subw(FarPtr at, std::uint16_t amount);

// ---- CPU -------------------------------------------------------------------
void disable(); // CLI
void enable();  // STI

// ---- software interrupts ---------------------------------------------------
// INT n with the given registers; results come back in `regs`. Buffers passed
// by ES:DI (INT 10h 1Bh) or DS:DX (INT 21h 25h) are in the PC's memory.
void int86(std::uint8_t n, Regs& regs);

// A far address at which the machine enters `handler`, for hooking an
// interrupt vector (the few lines of assembly a real PC needs to save
// registers and call it). The same handler always gets the same address.
FarPtr far_entry(void (*handler)());

// ---- C runtime: console --------------------------------------------------------
// Standard output in text mode: LF goes out as CR LF; bytes are code page 437.
void con_putc(std::uint8_t c);
// printf subset used by the tool: %c %s %d %u %ld %x %X %f with flags, width
// and precision (%2.2x, %3.0f, %2.2s ...), and %%. Same rounding as the host's
// printf: a value that must round a half one way is rounded by the caller.
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Standard error, also in text mode.
void err_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- C runtime: files ------------------------------------------------------
// A file opened for reading in DOS text mode: CR LF reads as LF, a CR alone is
// an ordinary character, Ctrl-Z (1Ah) ends the file.
struct DosFile;
// nullptr when the file cannot be opened; last_error() then tells why.
DosFile* dos_fopen_text(const char* name);
// fgets(): at most size - 1 characters, up to and including LF, then a zero.
// nullptr when the end of the file (or a read error) comes before any
// character of a new line.
char* dos_fgets(char* buffer, int size, DosFile* file);
// errno of the last failed call, and the C library's text for an error number.
int last_error();
const char* error_text(int error);

// ---- process ---------------------------------------------------------------
// exit(): flushes standard output, closes the files, hands the PC back (host
// terminal and ports restored) and ends the process with `status`.
[[noreturn]] void dos_exit(int status);

} // namespace pc
