// How boot/ wires a COM port to the simulated loader.
#pragma once

#include "pc/peer.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kt9 {

// `options` is the text after "kt9:" (see kt9_options.h); empty for the
// defaults. Returns nullptr, with a message naming the bad option in `error`,
// when the options cannot be read.
std::unique_ptr<pc::Peer> make_kt9_loader(std::string_view options, std::string& error);

// The set-up's check before anything is acquired: the options can be read
// and the image and log paths written, over none of `inputs` (the files the
// run reads). False with a message in `error`.
bool check_kt9_loader(std::string_view options, std::string& error, const std::vector<std::string>& inputs = {});

} // namespace kt9
