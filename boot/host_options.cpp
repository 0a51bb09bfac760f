/*
 * Answers the host program's own options before the PC exists: when exactly one argument is given
 * and it is --help or -h, --version or --ports, the answer goes to standard output and a status
 * comes back. Any other command line yields no value, so the tool runs with it as typed.
 */
#include "boot/host_options.h"

#include "links/port_list.h"

#include <cstdio>
#include <string_view>

namespace boot {

namespace {

constexpr char k_help[] = "Usage: tavisro [COMx [FILE.hex]]\n"
                          "       tavisro --ports | --help | --version\n"
                          "\n"
                          "Downloads the Intel HEX file FILE.hex (default kt9_2k.hex) to a KT9 device on\n"
                          "COM port COMx (1 to 4, 13 and 14 for 3 and 4; default 1).\n"
                          "\n"
                          "A COM port exists when the environment wires it:\n"
                          "  TAVISRO_COM1=/dev/ttyUSB0                 a host serial device\n"
                          "  TAVISRO_COM1=/dev/serial/by-id/NAME       the same, by a name that stays\n"
                          "  TAVISRO_COM1=rfc2217://HOST:PORT          a network serial server\n"
                          "  TAVISRO_COM1=kt9                          the simulated KT9 loader\n"
                          "for example: TAVISRO_COM1=/dev/ttyUSB0 tavisro 1 fw.hex\n"
                          "tavisro --ports lists the host's serial devices.\n"
                          "\n"
                          "Exit status:\n"
                          "  0    the whole image was sent\n"
                          "  1    aborted with Escape (or Ctrl-C) in the device phase\n"
                          "  2    the device did not answer at any rate\n"
                          "  3    a problem with the HEX file\n"
                          "  99   more than two arguments, or no serial port at that number\n"
                          "  125  the PC could not be set up or cannot go on (see standard error)\n"
                          "  128+N  ended by signal N\n"
                          "\n"
                          "More in the manual page: man tavisro\n";

} // namespace

std::optional<int>
answer_host_option(int argc, char** argv)
{
  // With no argument or with two, even a command line such as "--help 1" goes to the tool
  // untouched.
  if (argc != 2) {
    return std::nullopt;
  }
  const std::string_view option = argv[1];
  if (option == "--help" || option == "-h") {
    std::fputs(k_help, stdout);
  } else if (option == "--version") {
    std::fputs("tavisro " TAVISRO_VERSION "\n", stdout);
  } else if (option == "--ports") {
    std::fputs(links::port_listing(links::list_host_ports()).c_str(), stdout);
  } else {
    // Any other single argument, such as a port number "2", is left for the tool.
    return std::nullopt;
  }
  // The answer counts only once it has reached standard output: a failed flush gives status 1
  // instead of 0.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace boot
