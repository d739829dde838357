// The portable part of the browser: the query name it asks for.
#include "mdns_browser.h"

namespace pvf::mdns {

std::optional<dns::Name> browseName(const std::string& service, const std::string& domain) {
  auto trimmed = [](std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  };
  std::string domainText = trimmed(domain);
  if (domainText.empty()) domainText = "local";
  return dns::nameFromDotted(trimmed(service) + "." + domainText);
}

}  // namespace pvf::mdns
