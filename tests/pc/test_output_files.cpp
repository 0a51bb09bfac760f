// Files the PC and its devices write: looked at, never touched, while the
// set-up is read; the trace never overwrites what is not a trace.
#include "pc/output_files.h"

#include "tests/support/case_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::read_file;

struct PathCase
{
  const char* name;
  std::string content; // written there first; "<dir>" makes a directory, "<fifo>" a FIFO, "<none>" nothing
  bool trace_ok;
  bool output_ok;
  std::string why; // the start of the reason when refused (trace first, else output)
};

using OutputPaths = testing_support::CaseTable<PathCase>;

TEST_P(OutputPaths, AreCheckedWithoutBeingTouched)
{
  const testing_support::TempDir dir;
  const std::string path = (dir.path() / "target").string();
  if (c.content == "<dir>") {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  } else if (c.content == "<fifo>") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  } else if (c.content != "<none>") {
    dir.write("target", c.content);
  }
  std::string why;
  EXPECT_EQ(pc::check_trace_path(path, why), c.trace_ok) << why;
  if (!c.trace_ok) {
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
  why.clear();
  EXPECT_EQ(pc::check_output_path(path, why), c.output_ok) << why;
  if (c.trace_ok && !c.output_ok) {
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
  if (c.content == "<none>") {
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is created";
  } else if (c.content[0] != '<') {
    EXPECT_EQ(read_file(path), c.content) << "nothing is changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
  OutputFiles, OutputPaths,
  testing::Values(PathCase{ "new_file", "<none>", true, true, "" }, PathCase{ "empty_file", "", true, true, "" },
                  PathCase{ "trace_of_an_earlier_run", std::string(pc::k_trace_header) + "000000001000 in  03FD 60\n",
                            true, true, "" },
                  PathCase{ "hex_file", ":0100000041BE\n:00000001FF\n", false, true,
                            "holds something other than a tavisro trace" },
                  PathCase{ "header_cut_short", "# tavisro tra", false, true, "holds something other" },
                  PathCase{ "directory", "<dir>", false, false, "is a directory" },
                  PathCase{ "fifo", "<fifo>", true, false, "is a FIFO" }),
  [](const testing::TestParamInfo<PathCase>& case_info) { return std::string(case_info.param.name); });

TEST(OutputFiles, PathsInAMissingDirectoryAreRefused)
{
  std::string why;
  EXPECT_FALSE(pc::check_trace_path("/nonexistent-dir/trace", why));
  EXPECT_EQ(why, "cannot be created (No such file or directory)");
  EXPECT_FALSE(pc::check_output_path("/nonexistent-dir/kt9.bin", why));
}

TEST(OutputFiles, ANewTraceStartsWithItsHeader)
{
  const testing_support::TempDir dir;
  const std::string path = (dir.path() / "trace.txt").string();
  std::string why;
  std::FILE* file = pc::open_trace_file(path, why);
  ASSERT_NE(file, nullptr) << why;
  std::fputs("line\n", file);
  std::fclose(file);
  EXPECT_EQ(read_file(path), std::string(pc::k_trace_header) + "line\n");
}

TEST(OutputFiles, ATraceThatIsNotOursIsNotOpened)
{
  const testing_support::TempDir dir;
  const std::string path = dir.write("fw.hex", ":00000001FF\n");
  std::string why;
  EXPECT_EQ(pc::open_trace_file(path, why), nullptr);
  EXPECT_EQ(read_file(path), ":00000001FF\n");
}

// A FIFO nobody reads would block the opening writer: refused at once.
TEST(OutputFiles, AFifoTraceNeedsAReaderAndIsNotWaitedFor)
{
  const testing_support::TempDir dir;
  const std::string path = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  std::string why;
  EXPECT_EQ(pc::open_trace_file(path, why), nullptr);
  EXPECT_EQ(why, "has no reader (No such device or address)");

  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::FILE* file = pc::open_trace_file(path, why);
  ASSERT_NE(file, nullptr) << why;
  std::fclose(file);
  char header[sizeof pc::k_trace_header] = {};
  EXPECT_EQ(::read(reader, header, sizeof header - 1), static_cast<ssize_t>(sizeof header - 1));
  EXPECT_STREQ(header, pc::k_trace_header);
  ::close(reader);
}

TEST(OutputFiles, ADeviceThatTakesNothingIsFoundWhenTheHeaderIsWritten)
{
  std::string why;
  EXPECT_TRUE(pc::check_trace_path("/dev/full", why)) << why;
  EXPECT_EQ(pc::open_trace_file("/dev/full", why), nullptr);
  EXPECT_EQ(why, "cannot be written (No space left on device)");
}

} // namespace
