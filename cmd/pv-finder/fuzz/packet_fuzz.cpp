// Fuzz target: any bytes, as a received multicast DNS packet, through the parser and the
// browse logic. Nothing may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dns_packet.h"
#include "mdns_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pvf;
  const auto message = dns::parse(std::span<const std::uint8_t>(data, size));
  if (!message) return 0;
  for (const dns::Record& record : message->records) {
    (void)dns::presentationName(record.name);
    (void)record.dataKey();
  }
  const auto start = mdns::Clock::time_point{};
  mdns::BrowseSession session(*dns::nameFromDotted("_http._tcp.local"), start,
                              start + std::chrono::seconds(10), std::chrono::milliseconds(20));
  dns::Message response = *message;
  response.flags = static_cast<std::uint16_t>(response.flags | dns::kResponseFlag);
  response.flags &= static_cast<std::uint16_t>(~0x780Fu);  // opcode and rcode zero
  session.receive(response, start + std::chrono::milliseconds(30));
  (void)session.query(start + std::chrono::milliseconds(40));
  (void)session.ready(start + std::chrono::milliseconds(50));
  (void)session.ready(start + std::chrono::milliseconds(200));
  session.receive(response, start + std::chrono::milliseconds(2500));
  (void)session.ready(start + std::chrono::milliseconds(2600));
  (void)session.nextEvent();
  return 0;
}
