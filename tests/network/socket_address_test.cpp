/*
 * Runs one table of texts through parse_socket_address and checks each result against the expected
 * endpoint or refusal. Accepted results are compared as printed text, so a row shows address and
 * port together.
 */
#include "network/socket_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace halcyonbay::network {
namespace {

TEST(SocketAddress, ReadsNumericAddressesOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> endpoint;  // as asio prints it, or nothing when refused
  };
  // Ports run from 0 to 65535, so 65536 is refused. IPv6 needs its brackets: ::1:80 is itself a
  // valid address, which leaves no telling where a port would begin.
  const Case cases[] = {
      {"192.168.1.20:49152", "192.168.1.20:49152"},
      {"127.0.0.1:0", "127.0.0.1:0"},
      {"10.0.0.1:65535", "10.0.0.1:65535"},
      {"[::1]:8080", "[::1]:8080"},
      {"[fe80::1]:1", "[fe80::1]:1"},
      {"", std::nullopt},
      {"192.168.1.20", std::nullopt},
      {":49152", std::nullopt},
      {"192.168.1.20:", std::nullopt},
      {"192.168.1.20:65536", std::nullopt},
      {"192.168.1.20:+1", std::nullopt},
      {"192.168.1.20:1x", std::nullopt},
      {"192.168.1", std::nullopt},
      {"192.168.1.256:1", std::nullopt},
      {"localhost:80", std::nullopt},  // never a name lookup
      {"::1:80", std::nullopt},
      {"[::1]80", std::nullopt},
      {"[127.0.0.1]:80", std::nullopt},
      {" 127.0.0.1:80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto endpoint = parse_socket_address(c.text);
    // A mismatch has to stop the test here, as the expected text is dereferenced below without a
    // check of its own.
    ASSERT_EQ(endpoint.has_value(), c.endpoint.has_value());
    if (endpoint) {
      std::ostringstream printed;
      printed << *endpoint;
      EXPECT_EQ(printed.str(), *c.endpoint);
    }
  }
}

}  // namespace
}  // namespace halcyonbay::network
