// Arbitrary file contents into the HEX loader: it must either return at an
// end-of-file record with nothing printed, or print one message and end with
// status 3; never read outside its line, never crash.
#include "app/hex_loader.h"

#include "pc/console_stream.h"
#include "pc/machine.h"
#include "platform/runtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// One file, rewritten for every input.
const char*
input_path()
{
  static const std::string path = [] {
    char name[] = "/tmp/tavisro-fuzz-hex-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
      std::abort();
    }
    ::close(fd);
    std::atexit([] { std::remove(input_path()); });
    return std::string(name);
  }();
  return path.c_str();
}

void
write_input(const std::uint8_t* data, std::size_t size)
{
  std::FILE* file = std::fopen(input_path(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    std::abort();
  }
}

bool
starts_with(const std::string& text, const char* prefix)
{
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  write_input(data, size);

  pc::StringSink out;
  pc::StringSink err;
  pc::Machine machine{ pc::MachineSetup{} };
  const pc::CurrentMachine current{ machine };
  machine.set_console_sinks(out, err);
  machine.set_exit_handler([](int status) { throw pc::ProcessExit{ status }; });

  pc::DosFile* input_file = pc::dos_fopen_text(input_path());
  if (input_file == nullptr) {
    std::abort();
  }
  try {
    app::hex_load(input_file);
    // Returned: an end-of-file record was read, and nothing was printed.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!out.text.empty() || text.find(":00000001FF") == std::string::npos) {
      std::abort();
    }
  } catch (const pc::ProcessExit& exit) {
    const bool known_message = starts_with(out.text, "invalid Line ") || out.text == "No EOF found!\r\n";
    if (exit.status != 3 || !known_message || !err.text.empty()) {
      std::abort();
    }
  }
  return 0;
}
