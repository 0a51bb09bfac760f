/*
 * Drives DOSBox as a test machine. A Session owns a temporary host directory that serves as drive
 * C:. Tests place files there with write or copy and queue batch lines with line. run then turns
 * those lines into RUN.BAT, writes a headless configuration under a HOME directory on the same
 * drive, and launches DOSBox with the set-up's time limit. Each DOS path goes through host_path,
 * which matches path parts without regard to case. Afterwards, program_run reads back what DOSRUN
 * left, and to_cp437 turns expected UTF-8 text into the bytes DOS writes.
 */
#include "tests/dos/dosbox.h"

#include "pc/console_stream.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace dosbox {

namespace {

std::string
upper(std::string text)
{
  // The cast to unsigned char keeps bytes above 7Fh from reaching toupper as negative values,
  // which is undefined.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Headless, silent, at the set-up's fixed speed.
std::string
configuration(const Setup& setup)
{
  // The serial lines are copied verbatim from the set-up. The autoexec section stays empty because
  // run passes the batch file on DOSBox's command line.
  return "[sdl]\n"
         "output=surface\n"
         "[dosbox]\n"
         "machine=svga_s3\n"
         "memsize=16\n"
         "[render]\n"
         "frameskip=10\n"
         "[cpu]\n"
         "core=" +
         std::string(setup.speed.core) +
         "\n"
         "cputype=auto\n"
         "cycles=" +
         setup.speed.cycles +
         "\n"
         "[mixer]\n"
         "nosound=true\n"
         "[midi]\n"
         "mpu401=none\n"
         "mididevice=none\n"
         "[sblaster]\n"
         "sbtype=none\n"
         "[gus]\n"
         "gus=false\n"
         "[speaker]\n"
         "pcspeaker=false\n"
         "tandy=off\n"
         "disney=false\n"
         "[joystick]\n"
         "joysticktype=none\n"
         "[serial]\n"
         "serial1=" +
         setup.serial[0] + "\nserial2=" + setup.serial[1] + "\nserial3=" + setup.serial[2] +
         "\nserial4=" + setup.serial[3] +
         "\n"
         "[dos]\n"
         "keyboardlayout=none\n"
         "[ipx]\n"
         "ipx=false\n"
         "[autoexec]\n";
}

// "before 0A=..." -> "0A=..."
std::string
after_word(const std::string& line, const std::string& word)
{
  // rfind at position 0 is a prefix test. A line that does not start with the word and a blank
  // gives an empty string.
  if (line.rfind(word + " ", 0) != 0) {
    return "";
  }
  return line.substr(word.size() + 1);
}

} // namespace

Session::Session() = default;

std::filesystem::path
Session::host_path(const std::string& dos_path) const
{
  // DOSBox finds names in any case; the names it creates are upper case.
  std::filesystem::path path = drive();
  std::istringstream parts(dos_path);
  for (std::string part; std::getline(parts, part, '/');) {
    std::filesystem::path exact = path / part;
    // The directory is scanned only when it exists and the exact name is missing. If no entry
    // matches, the part keeps the case it was given, so a file that is about to be created gets
    // exactly that name.
    if (std::filesystem::exists(path) && !std::filesystem::exists(exact)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (upper(entry.path().filename().string()) == upper(part)) {
          exact = entry.path();
        }
      }
    }
    path = exact;
  }
  return path;
}

void
Session::write(const std::string& dos_path, const std::string& bytes) const
{
  const std::filesystem::path path = host_path(dos_path);
  // Parents are created first, so write("C01/A.HEX") works before C01 exists.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checking the stream after the write catches both a failed open and a failed write.
  if (!stream) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void
Session::copy(const std::string& dos_path, const std::filesystem::path& host_file) const
{
  write(dos_path, testing_support::read_file(host_file));
}

void
Session::line(const std::string& text)
{
  m_batch.push_back(text);
}

e2e::RunResult
Session::run(const Setup& setup)
{
  // DOS batch files end their lines with CR LF. ECHO OFF keeps the batch lines themselves out of
  // DOSBox's console.
  std::string batch = "@ECHO OFF\r\n";
  for (const std::string& text : m_batch) {
    batch += text + "\r\n";
  }
  write("RUN.BAT", batch);
  const std::filesystem::path home = drive() / "HOME";
  std::filesystem::create_directories(home);
  const std::filesystem::path conf = home / "dosbox.conf";
  {
    std::ofstream stream(conf, std::ios::trunc);
    stream << configuration(setup);
  }
  e2e::RunOptions options;
  options.argv = { TAVISRO_DOSBOX, "-conf", conf.string(), "-exit", host_path("RUN.BAT").string() };
  // HOME points inside the temporary drive. The dummy SDL drivers and the empty DISPLAY keep
  // DOSBox from needing a screen or sound device.
  options.environment = {
    { "HOME", home.string() }, { "SDL_VIDEODRIVER", "dummy" }, { "SDL_AUDIODRIVER", "dummy" }, { "DISPLAY", "" }
  };
  options.working_directory = drive().string();
  options.time_limit = setup.time_limit;
  return e2e::run_tool(options);
}

std::string
Session::read(const std::string& dos_path) const
{
  return testing_support::read_file(host_path(dos_path));
}

bool
Session::exists(const std::string& dos_path) const
{
  return std::filesystem::exists(host_path(dos_path));
}

std::string
dosrun_line(const std::string& name, const std::string& program_and_arguments, int escape_ticks, int free_kilobytes)
{
  // The leading backslash finds DOSRUN.COM in the root from any current directory. For example,
  // ("T1", "\\TAVISRO.COM 2 X.HEX", 18, 0) gives "\DOSRUN.COM /K:18 T1 \TAVISRO.COM 2 X.HEX";
  // options of zero or less are left out.
  std::string text = "\\DOSRUN.COM ";
  if (escape_ticks > 0) {
    text += "/K:" + std::to_string(escape_ticks) + " ";
  }
  if (free_kilobytes > 0) {
    text += "/F:" + std::to_string(free_kilobytes) + " ";
  }
  return text + name + " " + program_and_arguments;
}

ProgramRun
program_run(const Session& session, const std::string& directory, const std::string& name)
{
  const std::string base = directory.empty() ? name : directory + "/" + name;
  ProgramRun run;
  // Without a .RES file, recorded stays false and status and termination stay -1. The .OUT and
  // .ERR files are not read in that case.
  if (!session.exists(base + ".RES")) {
    return run;
  }
  run.recorded = true;
  run.out = session.read(base + ".OUT");
  run.err = session.read(base + ".ERR");
  std::istringstream lines(session.read(base + ".RES"));
  for (std::string line; std::getline(lines, line);) {
    // DOS writes CR LF, and getline leaves the CR on the line.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.rfind("status ", 0) == 0) {
      std::istringstream fields(line);
      std::string word;
      // Both field names are skipped into word: "status 3 type 0" gives status 3 and termination
      // 0.
      fields >> word >> run.status >> word >> run.termination;
    } else if (line.rfind("before ", 0) == 0) {
      run.before = after_word(line, "before");
    } else if (line.rfind("after ", 0) == 0) {
      run.after = after_word(line, "after");
    }
  }
  return run;
}

std::string
to_cp437(const std::string& utf8)
{
  std::string out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      out += utf8[at++];
      continue;
    }
    bool found = false;
    // Each code from 80h to FFh is tried in turn, and the first whose UTF-8 rendering starts at
    // the current byte is used. For example, C3 BC ("ü") becomes 81h. ASCII bytes are passed
    // through above.
    for (unsigned code = 0x80; code <= 0xFF && !found; ++code) {
      const std::string rendered = pc::cp437_to_utf8(static_cast<std::uint8_t>(code));
      if (utf8.compare(at, rendered.size(), rendered) == 0) {
        out += static_cast<char>(code);
        at += rendered.size();
        found = true;
      }
    }
    if (!found) {
      throw std::runtime_error("no code page 437 character for the text at byte " + std::to_string(at));
    }
  }
  return out;
}

} // namespace dosbox
