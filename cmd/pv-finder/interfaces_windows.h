// How the IP helper's adapter records become the finder's interfaces (interfaces_windows.cpp);
// declared for the tests.
#pragma once

// Winsock before windows.h, the IP helper after both.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
#undef interface  // objbase.h's keyword macro, a name in the finder's headers

#include <string>
#include <vector>

#include "interfaces.h"

namespace pvf::windows {

// The adapter as an interface: its friendly name in UTF-8, its indexes (the IPv6 one taken
// from IPv4 when the system gives none but the adapter has IPv6 addresses, as under Wine),
// its MTU and flags.
NetInterface describeAdapter(const IP_ADAPTER_ADDRESSES& adapter);

// The adapter's unicast addresses as "address/prefix" texts, IPv4 before IPv6, the prefix
// being the on-link prefix length.
std::vector<std::string> adapterAddresses(const IP_ADAPTER_ADDRESSES& adapter);

}  // namespace pvf::windows
