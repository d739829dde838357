// Builds DNS packets byte by byte for tests, so that malformed ones can be written too.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dns_packet.h"

namespace pvf::testing {

struct Bytes {
  std::vector<std::uint8_t> data;

  std::size_t size() const { return data.size(); }
  Bytes& u8(unsigned value) {
    data.push_back(static_cast<std::uint8_t>(value));
    return *this;
  }
  Bytes& u16(unsigned value) { return u8(value >> 8).u8(value & 0xFF); }
  Bytes& u32(std::uint32_t value) { return u16(value >> 16).u16(value & 0xFFFF); }
  Bytes& raw(std::string_view bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& label(std::string_view text) { return u8(static_cast<unsigned>(text.size())).raw(text); }
  // Labels followed by the root.
  Bytes& name(std::initializer_list<std::string_view> labels) {
    for (std::string_view text : labels) {
      label(text);
    }
    return u8(0);
  }
  Bytes& pointer(std::size_t offset) { return u16(0xC000 | static_cast<unsigned>(offset)); }
  Bytes& header(unsigned flags, unsigned qd, unsigned an, unsigned ns, unsigned ar) {
    return u16(0).u16(flags).u16(qd).u16(an).u16(ns).u16(ar);
  }
  // Type, class, TTL and the data's length; the caller appends the name before and the data
  // after.
  Bytes& fields(unsigned type, unsigned rclass, std::uint32_t ttl, unsigned length) {
    return u16(type).u16(rclass).u32(ttl).u16(length);
  }
};

// The writer's message with its last `count` answers moved into the additional section: the
// sections follow one another, so only the header's counts change.
inline std::vector<std::uint8_t> finishWithAdditional(const dns::Writer& writer, unsigned count) {
  std::vector<std::uint8_t> message = writer.finish();
  const unsigned answers = (unsigned{message[6]} << 8 | message[7]) - count;
  message[6] = static_cast<std::uint8_t>(answers >> 8);
  message[7] = static_cast<std::uint8_t>(answers & 0xFF);
  message[10] = static_cast<std::uint8_t>(count >> 8);
  message[11] = static_cast<std::uint8_t>(count & 0xFF);
  return message;
}

}  // namespace pvf::testing
