// The host's serial devices a user could wire to a COM port, for
// `tavisro --ports`: stable /dev/serial/by-id/ names first, then ttyUSB,
// ttyACM and ttyS ports that have a UART behind them.
#pragma once

#include <string>
#include <vector>

namespace links {

// Where the host's device and sysfs trees are; tests give a fake tree.
struct HostRoots
{
  std::string dev = "/dev";
  std::string sys = "/sys";
};

struct HostPort
{
  std::string path;      // what TAVISRO_COMn takes: a by-id name or /dev/ttyX
  std::string kernel;    // the kernel's name, ttyUSB0
  std::string driver;    // the driver's name (ftdi_sio, cdc_acm, serial); empty when unknown
  bool may_open = false; // this user may read and write it
};

// Every port once, by-id names first (sorted), then the rest (ttyUSB, ttyACM,
// ttyS, each in number order). A ttyS port counts only when the kernel found
// a UART there (its sysfs type is not 0). Nothing is opened.
std::vector<HostPort> list_host_ports(const HostRoots& roots = {});

// The listing as `tavisro --ports` prints it, lines ending in LF; for an
// empty list a line that says so and a hint.
std::string port_listing(const std::vector<HostPort>& ports);

} // namespace links
