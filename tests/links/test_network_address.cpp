// rfc2217://HOST:PORT as a COM port's set-up writes it.
#include "links/network_address.h"

#include <gtest/gtest.h>

namespace {

using links::NetworkAddress;

TEST(Rfc2217Url, Accepted)
{
  struct Case
  {
    const char* url;
    NetworkAddress address;
    const char* written; // as messages write it back
  };
  const Case cases[] = {
    { "rfc2217://127.0.0.1:2217", { "127.0.0.1", 2217 }, "rfc2217://127.0.0.1:2217" },
    { "rfc2217://serial-box.lab_3.example:4001",
      { "serial-box.lab_3.example", 4001 },
      "rfc2217://serial-box.lab_3.example:4001" },
    { "rfc2217://localhost:1", { "localhost", 1 }, "rfc2217://localhost:1" },
    { "rfc2217://[::1]:65535", { "::1", 65'535 }, "rfc2217://[::1]:65535" },
    { "rfc2217://[fe80::1%eth0]:7000", { "fe80::1%eth0", 7000 }, "rfc2217://[fe80::1%eth0]:7000" },
    { "rfc2217://[::ffff:192.168.1.2]:80", { "::ffff:192.168.1.2", 80 }, "rfc2217://[::ffff:192.168.1.2]:80" },
    { "rfc2217://host:00080", { "host", 80 }, "rfc2217://host:80" },
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<NetworkAddress> address = links::parse_rfc2217_url(c.url, error);
    ASSERT_TRUE(address) << c.url << ": " << error;
    EXPECT_EQ(*address, c.address) << c.url;
    EXPECT_EQ(links::rfc2217_url(*address), c.written);
  }
}

TEST(Rfc2217Url, RefusedWithTheReason)
{
  struct Case
  {
    const char* url;
    const char* reason; // the start of the message
  };
  const Case cases[] = {
    { "rfc2217://host", "no port;" },
    { "rfc2217://host:", "'' is not a port;" },
    { "rfc2217://host:0", "'0' is not a port;" },
    { "rfc2217://host:65536", "'65536' is not a port;" },
    { "rfc2217://host:123456", "'123456' is not a port;" },
    { "rfc2217://host:+80", "'+80' is not a port;" },
    { "rfc2217://host:80/", "'80/' is not a port;" },
    { "rfc2217://host:80?x=1", "'80?x=1' is not a port;" },
    { "rfc2217://:80", "no host;" },
    { "rfc2217://", "no port;" },
    { "rfc2217://ho st:80", "'ho st' is not a host name;" },
    { "rfc2217://user@host:80", "'user@host' is not a host name;" },
    { "rfc2217://::1:80", "no host;" },
    { "rfc2217://[::1]", "no port;" },
    { "rfc2217://[::1:80", "no IPv6 address in the brackets;" },
    { "rfc2217://[host]:80", "no IPv6 address in the brackets;" },
    { "rfc2217://[]:80", "no IPv6 address in the brackets;" },
    { "rfc2217://[::1%]:80", "no IPv6 address in the brackets;" },
    { "rfc2217://[::1]x:80", "no port;" },
    { "tcp://host:80", "expected rfc2217://HOST:PORT" },
    { "RFC2217://host:80", "expected rfc2217://HOST:PORT" },
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(links::parse_rfc2217_url(c.url, error)) << c.url;
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.url << ": " << error;
    EXPECT_NE(error.find("expected rfc2217://HOST:PORT"), std::string::npos) << error;
  }
}

} // namespace
