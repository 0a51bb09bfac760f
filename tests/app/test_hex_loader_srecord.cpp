// The loader against an independent HEX writer: srec_cat turns random binary
// data into HEX text and back into a 64 KB image; the loader must build
// exactly that image from the text.
#include "app/hex_loader.h"
#include "app/rom_image.h"

#include "tests/e2e/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::read_file;

void
run_srec_cat(const std::vector<std::string>& arguments, const std::string& directory)
{
  e2e::RunOptions options;
  options.argv = { TAVISRO_SREC_CAT };
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.working_directory = directory;
  const e2e::RunResult result = e2e::run_tool(options);
  ASSERT_EQ(result.exit_status, 0) << result.err;
}

// srec_cat's own 64 KB image of `hex_name`, gaps filled with FFh.
std::string
srec_cat_image(const testing_support::TempDir& dir, const std::string& hex_name)
{
  run_srec_cat({ hex_name, "-intel", "-fill", "0xFF", "0", "0x10000", "-o", "image.bin", "-binary" },
               dir.path().string());
  return read_file((dir.path() / "image.bin").string());
}

// Loads `hex_path` and compares every byte of RomImage with `expected`.
void
expect_loads_into(const std::string& hex_path, const std::string& expected)
{
  ASSERT_EQ(expected.size(), app::RomImage::k_size);
  testing_support::TestMachine pc;
  pc::DosFile* file = pc::dos_fopen_text(hex_path.c_str());
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(pc.exit_status_of([&] { app::hex_load(file); }), -1) << pc.transcript();
  std::size_t differences = 0;
  for (std::uint32_t a = 0; a < app::RomImage::k_size; ++a) {
    const auto address = static_cast<std::uint16_t>(a);
    if (app::rom_image()[address] != static_cast<std::uint8_t>(expected[a]) && ++differences <= 5) {
      ADD_FAILURE() << "byte at " << std::hex << a << " differs";
    }
  }
  EXPECT_EQ(differences, 0u);
}

bool
have_srec_cat()
{
  return std::string(TAVISRO_SREC_CAT).find('/') != std::string::npos;
}

struct SrecordCase
{
  int block_size;
  unsigned seed;
};

void
PrintTo(const SrecordCase& c, std::ostream* os)
{
  *os << c.block_size << " bytes per record, seed " << c.seed;
}

class LoaderAgainstSrecord : public testing::TestWithParam<SrecordCase>
{};

TEST_P(LoaderAgainstSrecord, LoadsTheImageSrecCatMakes)
{
  if (!have_srec_cat()) {
    GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  }
  const SrecordCase& c = GetParam();
  const testing_support::TempDir dir;
  std::mt19937 random(c.seed);
  auto between = [&](unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(random);
  };

  // Three stretches of random bytes with gaps between them; the last one ends at FFFFh.
  struct Stretch
  {
    unsigned start, size;
  };
  const unsigned last_size = between(1, 0x800);
  const Stretch stretches[] = { { between(0, 0x1000), between(1, 0x3000) },
                                { between(0x5000, 0x8000), between(1, 0x4000) },
                                { 0x10000 - last_size, last_size } };
  std::vector<std::string> arguments;
  for (std::size_t i = 0; i < std::size(stretches); ++i) {
    std::string bytes(stretches[i].size, '\0');
    for (char& b : bytes) {
      b = static_cast<char>(between(0, 255));
    }
    const std::string name = "part" + std::to_string(i) + ".bin";
    dir.write(name, bytes);
    arguments.insert(arguments.end(), { name, "-binary", "-offset", std::to_string(stretches[i].start) });
  }
  // 16-bit addresses only, so no extended address records are written.
  arguments.insert(arguments.end(), { "-o", "random.hex", "-intel", "-address-length=2", "-Output_Block_Size",
                                      std::to_string(c.block_size) });
  ASSERT_NO_FATAL_FAILURE(run_srec_cat(arguments, dir.path().string()));

  // The text is what the loader accepts: data records of the chosen size, and
  // the end-of-file record in its one exact form.
  const std::string hex_path = (dir.path() / "random.hex").string();
  const std::string text = read_file(hex_path);
  ASSERT_GE(text.size(), 12u);
  EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
  std::istringstream lines(text);
  std::string line;
  std::size_t full_records = 0;
  while (std::getline(lines, line) && line != ":00000001FF") {
    ASSERT_EQ(line.substr(7, 2), "00") << line;
    full_records += std::stoi(line.substr(1, 2), nullptr, 16) == c.block_size ? 1u : 0u;
  }
  EXPECT_GT(full_records, 0u);

  expect_loads_into(hex_path, srec_cat_image(dir, "random.hex"));
}

INSTANTIATE_TEST_SUITE_P(Loader, LoaderAgainstSrecord,
                         testing::Values(SrecordCase{ 16, 1 }, SrecordCase{ 16, 2 }, SrecordCase{ 16, 3 },
                                         SrecordCase{ 32, 4 }, SrecordCase{ 32, 5 }, SrecordCase{ 32, 6 }),
                         [](const testing::TestParamInfo<SrecordCase>& case_info) {
                           return "block_" + std::to_string(case_info.param.block_size) + "_seed_" +
                                  std::to_string(case_info.param.seed);
                         });

TEST(ShippedSample, LoadsIntoTheImageSrecCatMakesOfIt)
{
  if (!have_srec_cat()) {
    GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  }
  const testing_support::TempDir dir;
  const std::string sample = read_file(TAVISRO_EXAMPLES_DIR "/kt9_2k.hex");
  dir.write("kt9_2k.hex", sample);
  const std::string image = srec_cat_image(dir, "kt9_2k.hex");
  // 2 KB of program from 0000h, FFh above.
  EXPECT_EQ(image.find_first_not_of('\xFF', 0x800), std::string::npos);
  expect_loads_into((dir.path() / "kt9_2k.hex").string(), image);
}

} // namespace
