// Interfaces and their networks from the IP helper (GetAdaptersAddresses). The name is the
// adapter's friendly name, as the user sees it in the network settings ("Ethernet 2").
#include "interfaces_windows.h"

#include <cstdint>

#include "ip.h"
#include "platform/windows_support.h"
#include "socket_address.h"
#undef interface

namespace pvf {
namespace windows {

namespace win = migratus::platform::windows;

namespace {

bool hasV6Address(const IP_ADAPTER_ADDRESSES& adapter) {
  for (auto* entry = adapter.FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
    if (entry->Address.lpSockaddr != nullptr && entry->Address.lpSockaddr->sa_family == AF_INET6) {
      return true;
    }
  }
  return false;
}

}  // namespace

NetInterface describeAdapter(const IP_ADAPTER_ADDRESSES& adapter) {
  NetInterface result;
  result.name = win::Utf8(adapter.FriendlyName != nullptr ? adapter.FriendlyName : L"");
  result.v4Index = adapter.IfIndex;
  // Windows gives 0 for an adapter without IPv6; Wine gives 0 for every adapter, whose IPv6
  // index there is its IPv4 index.
  result.v6Index = adapter.Ipv6IfIndex != 0 ? adapter.Ipv6IfIndex
                   : hasV6Address(adapter)  ? adapter.IfIndex
                                            : 0;
  result.mtu = adapter.Mtu == ~ULONG{0} ? 0 : adapter.Mtu;
  result.up = adapter.OperStatus == IfOperStatusUp;
  result.loopback = adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
  // Wine never sets the flag, so every adapter counts as multicast-capable there.
  result.multicast = (adapter.Flags & IP_ADAPTER_NO_MULTICAST) == 0;
  return result;
}

std::vector<std::string> adapterAddresses(const IP_ADAPTER_ADDRESSES& adapter) {
  std::vector<InterfaceAddress> found;
  for (auto* entry = adapter.FirstUnicastAddress; entry != nullptr; entry = entry->Next) {
    if (entry->Address.lpSockaddr == nullptr) continue;
    found.push_back({endpointOf(*entry->Address.lpSockaddr).address, entry->OnLinkPrefixLength});
  }
  return addressTexts(found);
}

namespace {

// Owns the list of adapters GetAdaptersAddresses fills in.
class Adapters {
 public:
  Adapters() {
    constexpr ULONG kFlags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the call that measures it and the one that fills it in.
    for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer_.assign(size / sizeof(std::uint64_t) + 1, 0);
      size = static_cast<ULONG>(buffer_.size() * sizeof(std::uint64_t));
      status = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, head(), &size);
    }
    if (status == ERROR_NO_DATA) {
      buffer_.clear();
    } else if (status != ERROR_SUCCESS) {
      buffer_.clear();
      error_ = "GetAdaptersAddresses: " + win::SystemMessage(status);
    }
  }

  IP_ADAPTER_ADDRESSES* head() {
    return buffer_.empty() ? nullptr : reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer_.data());
  }
  const std::string& error() const { return error_; }

 private:
  std::vector<std::uint64_t> buffer_;  // 8-byte aligned, as the records in it need
  std::string error_;
};

class SystemInterfaces : public InterfaceSource {
 public:
  OrError<std::vector<NetInterface>> list() override {
    Adapters adapters;
    if (!adapters.error().empty()) return {{}, adapters.error()};
    OrError<std::vector<NetInterface>> result;
    for (auto* adapter = adapters.head(); adapter != nullptr; adapter = adapter->Next) {
      result.value.push_back(describeAdapter(*adapter));
    }
    return result;
  }

  OrError<std::vector<std::string>> addresses(const NetInterface& wanted) override {
    Adapters adapters;
    if (!adapters.error().empty()) return {{}, adapters.error()};
    for (auto* adapter = adapters.head(); adapter != nullptr; adapter = adapter->Next) {
      // An adapter without IPv4 has IPv4 index 0: the pair of indexes names it.
      const NetInterface candidate = describeAdapter(*adapter);
      if (candidate.v4Index == wanted.v4Index && candidate.v6Index == wanted.v6Index) {
        return {adapterAddresses(*adapter), {}};
      }
    }
    return {};
  }
};

}  // namespace
}  // namespace windows

std::unique_ptr<InterfaceSource> makeSystemInterfaces() {
  return std::make_unique<windows::SystemInterfaces>();
}

}  // namespace pvf
