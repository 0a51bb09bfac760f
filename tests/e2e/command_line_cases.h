// The command-line cases of the end-to-end tests: arguments, the files in
// the working directory, and what the tool must print and end with. The host
// build's tests and the DOS program's tests under DOSBox share this table.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

inline constexpr char k_banner[] = "Tavisro Version 1.1\r\n\r\n";

// What the run prints from the announcement on, for a file that loads.
inline std::string
loaded_transcript(const std::string& file, const std::string& port)
{
  return std::string(k_banner) + "File " + file + " \xC3\xBC" + "ber COM" + port + " senden\r\n" + "downloading file " +
         file + " on COM" + port + "\r\n\r\n" + "\r\nCOM" + port + " nicht vorhanden!" + "\r\nCOM" + port +
         " not found!";
}

struct CommandLineCase
{
  const char* name;
  std::vector<std::string> arguments; // after the program name
  bool sample_present;                // examples/kt9_2k.hex copied into the working directory
  std::string out;
  std::string err;
  int status;
  const char* directory = nullptr; // a directory of that name in the working directory
};

// Names the case in test listings instead of dumping its bytes.
inline void
PrintTo(const CommandLineCase& c, std::ostream* os)
{
  *os << c.name;
}

// The files a case's working directory holds (name, bytes); `sample` is
// examples/kt9_2k.hex.
inline std::vector<std::pair<std::string, std::string>>
command_line_files(const CommandLineCase& c, const std::string& sample)
{
  std::vector<std::pair<std::string, std::string>> files;
  if (c.sample_present) {
    files.emplace_back("kt9_2k.hex", sample);
    files.emplace_back("sample.hex", sample);
  }
  files.emplace_back("bad.hex", ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0\r\n:00000001FF\r\n");
  return files;
}

inline const std::string k_usage = "Usage/Aufruf: Tavisro COMx [Filename]";

inline std::vector<CommandLineCase>
command_line_cases()
{
  return {
    CommandLineCase{ "three_arguments", { "1", "2", "3" }, true, k_usage, "", 99 },
    CommandLineCase{ "four_arguments_even_without_a_file", { "1", "nope.hex", "x", "y" }, false, k_usage, "", 99 },
    CommandLineCase{
      "no_argument_takes_port_1_and_the_default_file", {}, true, loaded_transcript("kt9_2k.hex", "1"), "", 99 },
    CommandLineCase{ "one_argument_sets_the_port", { "2" }, true, loaded_transcript("kt9_2k.hex", "2"), "", 99 },
    CommandLineCase{
      "two_arguments_name_the_file", { "2", "sample.hex" }, true, loaded_transcript("sample.hex", "2"), "", 99 },
    CommandLineCase{ "com2_written_out_is_port_0", { "COM2" }, true, loaded_transcript("kt9_2k.hex", "0"), "", 99 },
    CommandLineCase{ "port_13_is_shown_as_typed", { "13" }, true, loaded_transcript("kt9_2k.hex", "13"), "", 99 },
    CommandLineCase{ "negative_port_is_shown_as_typed", { "-1" }, true, loaded_transcript("kt9_2k.hex", "-1"), "", 99 },
    CommandLineCase{ "missing_default_file", {}, false, k_banner, "kt9_2k.hex: No such file or directory\r\n", 3 },
    CommandLineCase{
      "missing_file_named", { "2", "nope.hex" }, false, k_banner, "nope.hex: No such file or directory\r\n", 3 },
    CommandLineCase{ "missing_file_wins_over_an_unusable_port",
                     { "9", "nope.hex" },
                     false,
                     k_banner,
                     "nope.hex: No such file or directory\r\n",
                     3 },
    CommandLineCase{ "a_bad_record_ends_with_the_file_status",
                     { "2", "bad.hex" },
                     false,
                     std::string(k_banner) + "File bad.hex \xC3\xBC" +
                       "ber COM2 senden\r\ndownloading file bad.hex on COM2\r\n\r\n" +
                       "invalid Line 1: cs_calc=00, cs_soll = f0\r\n",
                     "",
                     3 },
    // DOS opens no directory as a file (access denied).
    CommandLineCase{
      "a_directory_is_no_file", { "2", "hexdir" }, false, k_banner, "hexdir: Permission denied\r\n", 3, "hexdir" }
  };
}

} // namespace e2e
