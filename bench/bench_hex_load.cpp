// Loading a full 64 KB image: 4,096 records of 16 bytes and the end record,
// opened and read in DOS text mode. Target: the whole load in under 2 ms.
#include "app/hex_loader.h"
#include "app/rom_image.h"

#include "pc/machine.h"
#include "platform/runtime.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Every address 0000h..FFFFh written once, CR LF line ends as a DOS tool writes them.
std::string
full_image_text()
{
  static constexpr char k_digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint32_t address = 0; address < 0x10000; address += 16) {
    std::uint8_t sum = 0;
    text += ':';
    auto put = [&](std::uint32_t value) {
      const auto byte = static_cast<std::uint8_t>(value);
      text += k_digits[byte >> 4];
      text += k_digits[byte & 0x0F];
      sum = static_cast<std::uint8_t>(sum + byte);
    };
    put(16);
    put(address >> 8);
    put(address);
    put(0);
    for (std::uint32_t i = 0; i < 16; ++i) {
      put((address + i) * 37u);
    }
    put(static_cast<std::uint8_t>(-sum));
    text += "\r\n";
  }
  text += ":00000001FF\r\n";
  return text;
}

// The HEX file on disk for the whole run of the benchmark.
class HexFile
{
public:
  HexFile()
  {
    char name[] = "/tmp/tavisro-bench-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
      throw std::runtime_error("mkstemp failed");
    }
    const std::string text = full_image_text();
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    m_path = name;
    if (!written) {
      throw std::runtime_error("cannot write " + m_path);
    }
  }
  ~HexFile() { std::remove(m_path.c_str()); }
  const char* path() const { return m_path.c_str(); }

private:
  std::string m_path;
};

void
BM_HexLoadFull64K(benchmark::State& state)
{
  const HexFile file;
  for (auto _ : state) {
    // A fresh PC per load (its files stay open until it goes), outside the timing.
    state.PauseTiming();
    std::optional<pc::Machine> machine;
    machine.emplace(pc::MachineSetup{});
    std::optional<pc::CurrentMachine> current;
    current.emplace(*machine);
    state.ResumeTiming();

    pc::DosFile* input_file = pc::dos_fopen_text(file.path());
    app::hex_load(input_file);
    benchmark::DoNotOptimize(app::rom_image()[0xFFFF]);

    state.PauseTiming();
    current.reset();
    machine.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * 0x10000);
}
BENCHMARK(BM_HexLoadFull64K)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
