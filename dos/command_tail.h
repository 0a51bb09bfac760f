// The command line a DOS program gets: the tail at offset 80h of its PSP
// (a length byte, up to 126 characters, a CR), cut into arguments as a DOS
// C runtime cuts it: blanks and tabs separate them, double quotes group
// blanks into one argument and are dropped, \" is a quote inside one.
#pragma once

namespace dos {

// Cuts `tail` (zero-terminated; changed in place) into at most `room`
// arguments stored from `argv[0]` on, each a zero-terminated text within
// `tail`. Returns how many were stored; any beyond `room` are dropped.
int split_command_tail(char* tail, char** argv, int room);

} // namespace dos
