// An independent reading of a HEX file, written from README's rules alone
// (the HEX section), for judging the loader: what a file's image is, or on
// which line it must be refused. It shares no code with app/hex_loader.cpp; it is built
// without the fuzzer's coverage, so its own branches neither steer the search
// nor slow it.
//
//  - DOS text mode: CR LF is a line end like LF, a CR on its own is an
//    ordinary character, Ctrl-Z ends the file and nothing behind it is read.
//  - A line longer than 79 characters is read in pieces of 79 that count as
//    lines, but a piece that continues a line with nothing but blanks (or
//    nothing at all: the line end directly behind a full piece) is the rest
//    of that line, no line of its own. A piece that continues a line and
//    starts with a colon is a record behind a record: text after the
//    checksum.
//  - The end-of-file record is a whole line written exactly ":00000001FF",
//    line end included (in lower case, with blanks or cut off by the file's
//    end it is no end-of-file record, and then a record of type 01).
//  - Any other line is a data record ":LLAAAA00<LL bytes>CC": every field in
//    hex digits of either case, type 00, LL + AAAA at most 10000h, the sum of
//    all its bytes 0 modulo 256, and only blanks (space, tab, CR) behind CC.
//  - The image is FFh, then every record's bytes in file order (a later
//    record overwrites an earlier one).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hex_judge {

inline constexpr std::size_t k_piece = 79;
using Image = std::array<std::uint8_t, 65536>;

struct Verdict
{
  bool accepted = false;
  long bad_line = 0; // refused: the first bad line; 0 when the end-of-file record never came
};

// Judges the file's `size` bytes; `image` becomes the file's image (complete
// when the file is accepted).
Verdict judge(const std::uint8_t* data, std::size_t size, Image& image);

// The first address at which `image` and the bytes `byte_at` gives differ,
// or 10000h when none does.
std::uint32_t first_difference(const Image& image, std::uint8_t (*byte_at)(std::uint16_t));

} // namespace hex_judge
