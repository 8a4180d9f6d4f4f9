#pragma once

// Reading an address text ("192.168.1.20:49152", or "[fe80::1]:49152") as a TCP endpoint. Only
// numeric addresses: an address from a peer or from the state file never triggers a name lookup.

#include <asio/ip/tcp.hpp>
#include <optional>
#include <string_view>

namespace halcyonbay::network {

struct HostAndPort {
  std::string_view host;  // without the brackets of an IPv6 address
  std::string_view port;
  bool bracketed = false;
};

// Splits "host:port" at its last colon; nothing when either side is empty. Views into `text`.
std::optional<HostAndPort> split_host_port(std::string_view text);

// The endpoint, or nothing when the text is not an IP address, a colon and a decimal port
// (0 to 65535). An IPv6 address must stand in brackets.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

}  // namespace halcyonbay::network
