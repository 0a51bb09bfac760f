// The host's serial ports as `tavisro --ports` lists them, from a fake /dev
// and /sys: by-id names first, ports without a UART left out, each port once.
#include "links/port_list.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class PortList : public testing::Test
{
protected:
  PortList()
  {
    roots.dev = (dir.path() / "dev").string();
    roots.sys = (dir.path() / "sys").string();
    fs::create_directories(dir.path() / "dev");
    fs::create_directories(dir.path() / "sys/class/tty");
    // What every Linux host has, even with no serial port at all.
    for (const char* name : { "tty", "ptmx", "console", "tty0", "ttyprintk" }) {
      fs::create_directories(dir.path() / "sys/class/tty" / name);
    }
  }

  // A tty whose device is `device` under sys/devices, with `drivers` linked
  // from that device upwards (empty names: no driver link at that level).
  void tty(const std::string& name, const std::string& device, const std::vector<std::string>& drivers,
           const char* type = nullptr, bool in_dev = true)
  {
    const fs::path sys = dir.path() / "sys";
    fs::path at = sys / "devices" / device;
    fs::create_directories(at);
    for (const std::string& driver : drivers) {
      if (!driver.empty()) {
        fs::create_symlink("../../bus/" + driver, at / "driver");
      }
      at = at.parent_path();
    }
    fs::create_directories(sys / "class/tty" / name);
    fs::create_directory_symlink(sys / "devices" / device, sys / "class/tty" / name / "device");
    if (type != nullptr) {
      std::ofstream(sys / "class/tty" / name / "type") << type << "\n";
    }
    if (in_dev) {
      std::ofstream(dir.path() / "dev" / name) << "";
    }
  }

  void by_id(const std::string& name, const std::string& kernel)
  {
    fs::create_directories(dir.path() / "dev/serial/by-id");
    fs::create_symlink("../../" + kernel, dir.path() / "dev/serial/by-id" / name);
  }

  testing_support::TempDir dir;
  links::HostRoots roots;
};

TEST_F(PortList, ByIdNamesFirstThenTheKernelsPortsThatHaveAUart)
{
  tty("ttyUSB10", "usb1/1-3/1-3:1.0/ttyUSB10", { "usb-serial/drivers/pl2303" });
  tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", { "usb-serial/drivers/ftdi_sio" });
  tty("ttyUSB2", "usb1/1-2/1-2:1.0/ttyUSB2", { "usb-serial/drivers/ch341-uart" });
  tty("ttyACM0", "usb1/1-4/1-4:1.0", { "usb/drivers/cdc_acm" });
  // The serial core's port and controller devices sit between ttyS0 and its driver.
  tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0",
      { "serial-base/drivers/port", "serial-base/drivers/ctrl", "pnp/drivers/serial" }, "4");
  tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", { "serial-base/drivers/port" }, "0");
  tty("ttyS12", "platform/other/port", {}, "4", false);
  by_id("usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0", "ttyUSB0");
  by_id("usb-Arduino_Uno_123-if00", "ttyACM0");
  // A driver with names of its own, known by its by-id name only.
  tty("ttyCH343USB0", "usb1/1-5/1-5:1.0", { "usb/drivers/usb_ch343" });
  by_id("usb-wch.cn_USB_Dual_Serial_0123-if00", "ttyCH343USB0");

  const std::vector<links::HostPort> ports = links::list_host_ports(roots);
  std::vector<std::string> shown;
  for (const links::HostPort& p : ports) {
    shown.push_back(p.path + " " + p.kernel + " " + p.driver + (p.may_open ? " open" : " closed"));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{
                     "/dev/serial/by-id/usb-Arduino_Uno_123-if00 ttyACM0 cdc_acm open",
                     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9XYZ-if00-port0 ttyUSB0 ftdi_sio open",
                     "/dev/serial/by-id/usb-wch.cn_USB_Dual_Serial_0123-if00 ttyCH343USB0 usb_ch343 open",
                     "/dev/ttyUSB2 ttyUSB2 ch341-uart open",
                     "/dev/ttyUSB10 ttyUSB10 pl2303 open",
                     "/dev/ttyS0 ttyS0 serial open",
                     "/dev/ttyS12 ttyS12  closed",
                   }));

  const std::string listing = links::port_listing(ports);
  EXPECT_NE(listing.find("  /dev/serial/by-id/usb-Arduino_Uno_123-if00  (ttyACM0, driver cdc_acm)  may be opened\n"),
            std::string::npos)
    << listing;
  EXPECT_NE(listing.find("  /dev/ttyS0  (driver serial)  may be opened\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  /dev/ttyS12  (driver unknown)  not allowed for this user\n    hint: you may not use "
                         "/dev/ttyS12: add yourself to the group that owns it (dialout"),
            std::string::npos)
    << listing;
}

// A container or a host with pseudo-terminals only: nothing to list, and a hint.
TEST_F(PortList, AHostWithoutSerialPortsListsNoneWithAHint)
{
  tty("ttyS0", "platform/serial8250/serial8250:0/serial8250:0.0", { "serial-base/drivers/port" }, "0");
  const std::vector<links::HostPort> ports = links::list_host_ports(roots);
  EXPECT_TRUE(ports.empty());
  const std::string listing = links::port_listing(ports);
  EXPECT_EQ(listing.rfind("No serial ports found on this host.\nhint: ", 0), 0u) << listing;
  EXPECT_NE(listing.find("TAVISRO_COM1=kt9"), std::string::npos) << listing;
}

TEST_F(PortList, MissingTreesListNothing)
{
  roots.dev = (dir.path() / "none/dev").string();
  roots.sys = (dir.path() / "none/sys").string();
  EXPECT_TRUE(links::list_host_ports(roots).empty());
}

} // namespace
