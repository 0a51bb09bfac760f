// DOS error codes as a DOS C runtime reports them, in the host C library's words.
#include "dos/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

TEST(DosErrors, NumbersAreTheHostsErrnoValues)
{
  EXPECT_EQ(dos::k_enoent, ENOENT);
  EXPECT_EQ(dos::k_e2big, E2BIG);
  EXPECT_EQ(dos::k_enoexec, ENOEXEC);
  EXPECT_EQ(dos::k_ebadf, EBADF);
  EXPECT_EQ(dos::k_enomem, ENOMEM);
  EXPECT_EQ(dos::k_eacces, EACCES);
  EXPECT_EQ(dos::k_exdev, EXDEV);
  EXPECT_EQ(dos::k_einval, EINVAL);
  EXPECT_EQ(dos::k_emfile, EMFILE);
}

TEST(DosErrors, TextsAreTheHostsStrerror)
{
  for (const int error :
       { ENOENT, E2BIG, ENOEXEC, EBADF, ENOMEM, EACCES, EXDEV, EINVAL, EMFILE, 1000, -3, 123456789 }) {
    EXPECT_EQ(std::string(dos::error_text(error)), std::string(std::strerror(error))) << "errno " << error;
  }
}

struct MapCase
{
  std::uint16_t dos_error;
  int error;
};

TEST(DosErrors, OpenAndReadFailuresMapAsTheCRuntimeMapsThem)
{
  const MapCase cases[] = {
    { 0x02, ENOENT }, // file not found: "NAME: No such file or directory"
    { 0x03, ENOENT }, // path not found
    { 0x04, EMFILE }, // too many open files
    { 0x05, EACCES }, // access denied (a directory, a read-only share)
    { 0x06, EBADF },  { 0x08, ENOMEM }, { 0x0C, EINVAL }, { 0x0F, ENOENT }, { 0x15, EACCES }, // drive not ready
    { 0x20, EACCES },                                                                         // sharing violation
    { 0x21, EACCES },                                                                         // lock violation
    { 0x50, EINVAL },
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(dos::errno_for_dos_error(c.dos_error), c.error) << "DOS error " << c.dos_error;
  }
}

} // namespace
