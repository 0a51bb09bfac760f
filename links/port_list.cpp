#include "links/port_list.h"

#include "links/port_hints.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace links {

namespace {

namespace fs = std::filesystem;

// The kernel's own names for serial ports a user plugs a device into, in the
// order they are listed.
constexpr const char* k_kernel_prefixes[] = { "ttyUSB", "ttyACM", "ttyS" };

// How far up from a tty's device the driver is looked for: the serial core's
// own port and controller devices sit between a ttyS and its driver.
constexpr int k_driver_levels = 4;

std::string
read_first_line(const fs::path& path)
{
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The driver of the nearest device at or above the tty's device that has
// one, skipping the serial core's own "serial-base" bus.
std::string
driver_of(const HostRoots& roots, const std::string& kernel)
{
  std::error_code ec;
  fs::path device = fs::canonical(fs::path(roots.sys) / "class/tty" / kernel / "device", ec);
  for (int level = 0; !ec && level < k_driver_levels; ++level) {
    const fs::path link = fs::read_symlink(device / "driver", ec);
    if (!ec && link.string().find("/bus/serial-base/") == std::string::npos) {
      return link.filename().string();
    }
    ec.clear();
    device = device.parent_path();
  }
  return {};
}

bool
has_uart(const HostRoots& roots, const std::string& kernel)
{
  const fs::path tty = fs::path(roots.sys) / "class/tty" / kernel;
  std::error_code ec;
  if (kernel.rfind("ttyS", 0) != 0) {
    return fs::exists(tty / "device", ec);
  }
  // The 8250 driver makes ttyS ports whether or not a UART answers there;
  // it writes the type it found, 0 (unknown) for none.
  const std::string type = read_first_line(tty / "type");
  return !type.empty() && type != "0";
}

// "ttyUSB10" after "ttyUSB9": the prefix's place, then the number.
bool
kernel_order(const std::string& a, const std::string& b)
{
  const auto key = [](const std::string& name) {
    std::size_t prefix = 0;
    while (prefix < std::size(k_kernel_prefixes) && name.rfind(k_kernel_prefixes[prefix], 0) != 0) {
      ++prefix;
    }
    const std::size_t digits = name.find_first_of("0123456789");
    const std::string number = digits == std::string::npos ? "" : name.substr(digits);
    return std::make_tuple(prefix, number.size(), number);
  };
  return key(a) < key(b);
}

bool
is_kernel_port(const std::string& name)
{
  for (const char* prefix : k_kernel_prefixes) {
    const std::string p(prefix);
    if (name.size() > p.size() && name.rfind(p, 0) == 0 &&
        name.find_first_not_of("0123456789", p.size()) == std::string::npos) {
      return true;
    }
  }
  return false;
}

HostPort
port(const HostRoots& roots, const std::string& path, const std::string& kernel)
{
  const std::string device = roots.dev + "/" + kernel;
  return { path, kernel, driver_of(roots, kernel), ::access(device.c_str(), R_OK | W_OK) == 0 };
}

// A by-id name's path as the user writes it: under the real /dev.
std::string
shown_path(const HostRoots& roots, const fs::path& path)
{
  const std::string text = path.string();
  return text.rfind(roots.dev, 0) == 0 ? "/dev" + text.substr(roots.dev.size()) : text;
}

} // namespace

std::vector<HostPort>
list_host_ports(const HostRoots& roots)
{
  std::vector<HostPort> ports;
  std::set<std::string> named;
  std::error_code ec;

  std::vector<fs::path> by_id;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(roots.dev) / "serial/by-id", ec)) {
    by_id.push_back(entry.path());
  }
  std::sort(by_id.begin(), by_id.end());
  for (const fs::path& link : by_id) {
    // Any tty the by-id rules name counts, whatever its driver calls it.
    const std::string kernel = fs::read_symlink(link, ec).filename().string();
    if (ec || kernel.rfind("tty", 0) != 0 || !named.insert(kernel).second) {
      ec.clear();
      continue;
    }
    ports.push_back(port(roots, shown_path(roots, link), kernel));
  }

  std::vector<std::string> kernels;
  ec.clear();
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(roots.sys) / "class/tty", ec)) {
    const std::string name = entry.path().filename().string();
    if (is_kernel_port(name) && named.count(name) == 0 && has_uart(roots, name)) {
      kernels.push_back(name);
    }
  }
  std::sort(kernels.begin(), kernels.end(), kernel_order);
  for (const std::string& kernel : kernels) {
    ports.push_back(port(roots, "/dev/" + kernel, kernel));
  }
  return ports;
}

std::string
port_listing(const std::vector<HostPort>& ports)
{
  if (ports.empty()) {
    return "No serial ports found on this host.\n"
           "hint: plug a USB serial adapter in (it comes as /dev/ttyUSB0 or /dev/ttyACM0; dmesg names it), or "
           "rehearse with the simulated loader: TAVISRO_COM1=kt9 tavisro 1 FILE.hex\n";
  }
  std::string text = "Serial ports on this host (wire one as TAVISRO_COMn=PATH):\n";
  for (const HostPort& p : ports) {
    text += "  " + p.path + "  (";
    if (p.path != "/dev/" + p.kernel) {
      text += p.kernel + ", ";
    }
    text += "driver " + (p.driver.empty() ? std::string("unknown") : p.driver) + ")";
    text += p.may_open ? "  may be opened\n" : "  not allowed for this user\n";
    if (!p.may_open) {
      text += "    " + open_failure_hint(p.path, EACCES) + "\n";
    }
  }
  return text;
}

} // namespace links
