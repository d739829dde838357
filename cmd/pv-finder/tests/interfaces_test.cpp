// The address texts every system's interface listing gives.
#include "interfaces.h"

#include <gtest/gtest.h>

namespace pvf {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid address.
InterfaceAddress at(const char* address, int prefix) {
  return InterfaceAddress{*IPAddr::parse(address), prefix};
}

TEST(InterfaceAddresses, AreTextsIPv4FirstEachFamilyInTheSystemsOrder) {
  // IPv6 comes first and the entry without an address sits in the middle, so the result must be
  // both regrouped by family and one shorter than the input.
  const std::vector<InterfaceAddress> listed{
      at("fd42:213::1", 64), at("10.213.7.1", 29),   InterfaceAddress{},  // another family
      at("fe80::1", 64),     at("192.168.1.20", 24), at("0.0.0.0", 0),
  };
  EXPECT_EQ(addressTexts(listed),
            (std::vector<std::string>{"10.213.7.1/29", "192.168.1.20/24", "0.0.0.0/0",
                                      "fd42:213::1/64", "fe80::1/64"}));
}

}  // namespace
}  // namespace pvf
