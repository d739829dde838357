/*
 * Feeds a DeviceTally lists of results and checks how many devices it counts. The cases expect a
 * result to join a known device on the same interface when the instance name matches, or when the
 * host name matches and an address is shared. Every case starts with an empty tally, as earlier
 * results decide the later ones.
 */
#include "device_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pvf {
namespace {

struct Result {
  const char* interfaceName;
  const char* instance;
  const char* host;
  std::vector<const char*> addresses;
};

// The parse result is dereferenced unchecked, so the tables must hold valid addresses.
std::vector<IPAddr> parsed(const std::vector<const char*>& texts) {
  std::vector<IPAddr> out;
  for (const char* text : texts) {
    out.push_back(*IPAddr::parse(text));
  }
  return out;
}

TEST(DeviceTally, CountsADeviceOncePerInterfaceWhateverItsNames) {
  const char* bridge = R"(Bridge\ \(Portavo\))";
  struct Case {
    const char* what;
    std::vector<Result> results;
    std::size_t devices;
  };
  // In the goodbye case the instance name is new, but bridge and BRIDGE match without regard to
  // case and fe80::2 is shared: 1 device. In the case found again under the first name, the third
  // result brings a new host and address, and the instance name alone joins it.
  const Case cases[] = {
      {"one name on two interfaces, each with its own address",
       {{"eth0", bridge, "bridge.local.", {"10.0.1.2"}},
        {"eth1", bridge, "bridge.local.", {"10.0.2.2"}}},
       2},
      {"one name on two interfaces with the same address",
       {{"eth0", bridge, "bridge.local.", {"192.168.1.100"}},
        {"eth1", bridge, "bridge.local.", {"192.168.1.100"}}},
       2},
      {"renamed after a goodbye: same host and address",
       {{"eth0", bridge, "bridge.local.", {"10.0.1.2", "fe80::2"}},
        {"eth0", R"(Bridge\ 2\ \(Portavo\))", "BRIDGE.local.", {"fe80::2"}}},
       1},
      {"renamed, then found again under the first name",
       {{"eth0", bridge, "bridge.local.", {"10.0.1.2"}},
        {"eth0", R"(New\ \(Portavo\))", "bridge.local.", {"10.0.1.2", "10.0.1.3"}},
        {"eth0", bridge, "other.local.", {"10.0.1.9"}}},
       1},
      {"two hosts at one address (one device's two services under two host names)",
       {{"eth0", R"(Greenhouse\ \(Portavo\))", "greenhouse.local.", {"10.0.1.2"}},
        {"eth0", R"(Lab\ 2\ \(Portavo\))", "lab2.local.", {"10.0.1.2"}}},
       2},
      {"one host name, no address in common",
       {{"eth0", bridge, "bridge.local.", {"10.0.1.2"}},
        {"eth0", R"(Other\ \(Portavo\))", "bridge.local.", {"10.0.1.3"}}},
       2},
      {"the same host on another interface",
       {{"eth0", bridge, "bridge.local.", {"fe80::2"}},
        {"eth1", R"(New\ \(Portavo\))", "bridge.local.", {"fe80::2"}}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceTally tally;
    std::size_t added = 0;
    for (const Result& result : c.results) {
      added +=
          tally.add(result.interfaceName, result.instance, result.host, parsed(result.addresses))
              ? 1
              : 0;
    }
    EXPECT_EQ(tally.size(), c.devices);
    EXPECT_EQ(added, c.devices) << "add says when a device is new";
  }
}

}  // namespace
}  // namespace pvf
