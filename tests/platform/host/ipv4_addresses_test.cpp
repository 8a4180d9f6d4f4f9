/*
 * Checks the text form and loopback test of an address, the sorting of address lists, and the
 * listing of the machine's own addresses. That listing differs from machine to machine, so its two
 * calls are compared with each other.
 */
#include "platform/host/ipv4_addresses.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace halcyonbay::platform::host {
namespace {

// The casts are needed because braces refuse to narrow an int to a byte.
constexpr Ipv4Address ip(int a, int b, int c, int d) {
  return Ipv4Address{{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c), std::uint8_t(d)}};
}

TEST(Ipv4Address, WritesDottedDecimalAndKnowsLoopback) {
  EXPECT_EQ(ip(192, 168, 1, 20).to_string(), "192.168.1.20");
  EXPECT_EQ(ip(0, 0, 0, 0).to_string(), "0.0.0.0");
  EXPECT_EQ(ip(255, 255, 255, 255).to_string(), "255.255.255.255");
  EXPECT_TRUE(ip(127, 0, 0, 1).is_loopback());
  EXPECT_TRUE(ip(127, 53, 0, 1).is_loopback());
  EXPECT_FALSE(ip(169, 254, 3, 4).is_loopback());
}

TEST(AddressSet, SortsNumericallyAndDropsDuplicates) {
  const auto set = address_set({ip(192, 168, 1, 20), ip(10, 0, 0, 2), ip(192, 168, 1, 3),
                                ip(10, 0, 0, 2), ip(9, 255, 0, 1)});
  EXPECT_EQ(set, (std::vector{ip(9, 255, 0, 1), ip(10, 0, 0, 2), ip(192, 168, 1, 3),
                              ip(192, 168, 1, 20)}));
  // The same machine listed in another order is the same set; one changed address is not.
  EXPECT_EQ(address_set({ip(192, 168, 1, 3), ip(10, 0, 0, 2)}),
            address_set({ip(10, 0, 0, 2), ip(192, 168, 1, 3), ip(10, 0, 0, 2)}));
  EXPECT_NE(address_set({ip(10, 0, 0, 2)}), address_set({ip(10, 0, 0, 3)}));
}

TEST(Ipv4Addresses, ListsTheMachinesAddressesWithoutLoopback) {
  const auto listed = interface_ipv4_addresses();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  for (const Ipv4Address& address : listed.value())
    EXPECT_FALSE(address.is_loopback());

  const auto set = ipv4_addresses();
  ASSERT_TRUE(set.ok()) << set.error().message;
  EXPECT_EQ(set.value(), address_set(listed.value()));
}

}  // namespace
}  // namespace halcyonbay::platform::host
