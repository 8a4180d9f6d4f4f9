/*
 * Turns address text into an endpoint in two steps, a split that only finds the parts and a strict
 * check of each. Failure at any step gives nullopt, without a reason.
 */
#include "network/socket_address.hpp"

#include <asio/ip/address.hpp>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace halcyonbay::network {

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, port);
  // The number must fill the whole text: "80x" stops early, and 65536 is out of range for the
  // type.
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return port;
}

}  // namespace

std::optional<HostAndPort> split_host_port(std::string_view text) {
  // The last colon, since an IPv6 host has colons of its own.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  HostAndPort parts{text.substr(0, colon), text.substr(colon + 1)};
  // An empty "[]" keeps its brackets and so fails later as an address.
  if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
    parts.bracketed = true;
  }
  return parts;
}

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  auto parts = split_host_port(text);
  if (!parts) return std::nullopt;
  // An IPv6 address without brackets: where its port starts is a guess.
  if (!parts->bracketed && parts->host.find(':') != std::string_view::npos) return std::nullopt;
  auto port = parse_port(parts->port);
  if (!port) return std::nullopt;

  std::error_code error;
  const auto address = asio::ip::make_address(std::string(parts->host), error);
  if (error || address.is_v6() != parts->bracketed) return std::nullopt;
  return asio::ip::tcp::endpoint(address, *port);
}

}  // namespace halcyonbay::network
