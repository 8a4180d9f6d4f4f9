#pragma once

// Connecting to an address a user typed: "host:port", the host a name or an IP address. The
// system's resolver answers a name in its own time (30 seconds and more against a DNS server
// that stays silent) and no cancellation reaches it, so the lookup runs on a thread of its own:
// a deadline or the sharing guard around the dial ends it on time, and a lookup that answers
// later is dropped.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace halcyonbay::network {

// Looks `host` and `port` up, blocking; fails with the resolver's own text.
using ResolveHost = std::function<Result<std::vector<asio::ip::tcp::endpoint>>(
    const std::string& host, const std::string& port)>;

// The system's resolver.
Result<std::vector<asio::ip::tcp::endpoint>> resolve_host(const std::string& host,
                                                          const std::string& port);

// Resolves `address` with `resolve` and connects to the first endpoint that answers. Fails with
// "Could not connect to {address}: {reason}". Sets no deadline of its own.
asio::awaitable<Result<asio::ip::tcp::socket>> dial_host(std::string address,
                                                         ResolveHost resolve = resolve_host);

}  // namespace halcyonbay::network
