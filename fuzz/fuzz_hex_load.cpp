// Arbitrary file contents into the HEX loader, judged by an independent
// reading of README's rules (hex_judge.h): a file the loader accepts must
// give exactly the judge's image with nothing printed, and a file it refuses
// must be one the judge refuses, on the same line, with one message and
// status 3. One PC serves every input and the file is held in memory, so an
// input costs a few machine calls and no system call.
#include "app/exit_status.h"
#include "app/hex_loader.h"
#include "app/rom_image.h"
#include "fuzz/hex_judge.h"

#include "pc/console_stream.h"
#include "pc/machine.h"
#include "pc/text_file.h"
#include "platform/runtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct LoaderPc
{
  LoaderPc()
    : machine(pc::MachineSetup{})
    , scope(machine)
  {
    machine.set_console_sinks(out, err);
    machine.set_exit_handler([](int status) { throw pc::ProcessExit{ status }; });
  }

  pc::StringSink out;
  pc::StringSink err;
  pc::Machine machine;
  pc::CurrentMachine scope;
};

[[noreturn]] void
fail(const char* what, const hex_judge::Verdict& verdict, const std::string& printed)
{
  std::fprintf(stderr, "fuzz_hex_load: %s (judge: %s, line %ld); the loader printed \"%s\"\n", what,
               verdict.accepted ? "accepted" : "refused", verdict.bad_line, printed.c_str());
  std::abort();
}

// What is wrong with the loader's outcome (`status` -1: it returned), or
// nullptr when it is the judge's.
const char*
judge_outcome(int status, const hex_judge::Verdict& verdict, const std::string& printed, const std::string& errors,
              const hex_judge::Image& judged)
{
  if (status == -1) {
    if (!verdict.accepted) {
      return "the loader accepted a bad file";
    }
    if (!printed.empty() || !errors.empty()) {
      return "the loader printed while accepting";
    }
    if (hex_judge::first_difference(judged, [](std::uint16_t a) { return app::rom_image()[a]; }) != judged.size()) {
      return "the loaded image differs from the judge's";
    }
    return nullptr;
  }
  if (status != app::k_status_file || !errors.empty()) {
    return "a refusal ended with another status or wrote to standard error";
  }
  if (verdict.accepted) {
    return "the loader refused a sound file";
  }
  if (verdict.bad_line == 0) {
    return printed == "No EOF found!\r\n" ? nullptr
                                          : "a file without an end-of-file record was refused with another message";
  }
  const std::string prefix = "invalid Line " + std::to_string(verdict.bad_line) + ": ";
  return printed.compare(0, prefix.size(), prefix) == 0 ? nullptr : "the loader refused on another line";
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static LoaderPc loader_pc;
  loader_pc.out.text.clear();
  loader_pc.err.text.clear();

  static hex_judge::Image judged;
  const hex_judge::Verdict verdict = hex_judge::judge(data, size, judged);
  pc::TextFile file(data, size);
  int status = -1;
  try {
    app::hex_load(pc::dos_file(file));
  } catch (const pc::ProcessExit& exit) {
    status = exit.status;
  }
  loader_pc.machine.standard_output().flush();
  loader_pc.machine.standard_error().flush();
  const std::string& printed = loader_pc.out.text;

  const char* fault = judge_outcome(status, verdict, printed, loader_pc.err.text, judged);
  if (fault != nullptr) {
    fail(fault, verdict, printed);
  }
  return 0;
}
