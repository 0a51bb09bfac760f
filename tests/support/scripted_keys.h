// Keys typed on the test PC's script, for the keyboard's and DOS's tests.
#pragma once

#include "pc/machine.h"
#include "tests/support/test_machine.h"

#include <utility>
#include <vector>

namespace testing_support {

// The default set-up with `keys` typed at their times.
inline pc::MachineSetup
with_keys(std::vector<pc::ScriptedKey> keys)
{
  pc::MachineSetup setup = TestMachine::default_setup();
  setup.keys = std::move(keys);
  return setup;
}

} // namespace testing_support
