/*
 * Converts INI file bytes to the profile text held in memory and back, and the 8-bit names and
 * values of the converter to and from the same form. For 8-bit files each function passes the text
 * through unchanged. For UTF-16LE files the text consists of sequences of one to three bytes, one
 * per 16-bit unit, which SequenceLength and UnitOf take apart again.
 */
#include "converter/core/profile_encoding.h"

#include <memory>

#include "platform/text_encoding.h"

namespace migratus {
namespace {

constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// The length of the sequence a lead byte of profile text starts.
std::size_t SequenceLength(unsigned char lead) {
  // There is no four-byte form, because each half of a surrogate pair is a unit of its own and
  // takes three bytes.
  if (lead < 0x80) return 1;
  return lead < 0xE0 ? 2 : 3;
}

// The 16-bit unit of one sequence of profile text.
char16_t UnitOf(std::string_view sequence) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 1:
      return byte(0);
    case 2:
      return static_cast<char16_t>((byte(0) & 0x1F) << 6 | (byte(1) & 0x3F));
    default:
      // For example E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      return static_cast<char16_t>((byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 |
                                   (byte(2) & 0x3F));
  }
}

}  // namespace

bool IsCutUtf16(std::string_view bytes) {
  return bytes.starts_with(kUtf16LeBom) && bytes.size() % 2 != 0;
}

ProfileText DecodeProfileFile(std::string bytes) {
  if (!bytes.starts_with(kUtf16LeBom) || bytes.size() % 2 != 0)
    return {ProfileEncoding::EightBit, std::move(bytes)};
  ProfileText decoded{ProfileEncoding::Utf16Le, {}};
  decoded.text.reserve(bytes.size() / 2 * 3 / 2);
  // Starts at 0, so the byte order mark is decoded like any other unit and stays at the front of
  // the text. The even size checked above keeps bytes[i + 1] in range.
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    platform::AppendUtf8(decoded.text, unit);
  }
  return decoded;
}

std::string ToProfileText(ProfileEncoding encoding, std::string_view eight_bit) {
  if (encoding == ProfileEncoding::EightBit) return std::string(eight_bit);
  std::string text;
  text.reserve(eight_bit.size());
  for (char c : eight_bit)
    platform::AppendUtf8(text, platform::Windows1252ToUnicode(static_cast<unsigned char>(c)));
  return text;
}

std::string FromProfileText(ProfileEncoding encoding, std::string_view text) {
  if (encoding == ProfileEncoding::EightBit) return std::string(text);
  std::string eight_bit;
  eight_bit.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length =
        std::min(SequenceLength(static_cast<unsigned char>(text[pos])), text.size() - pos);
    // A unit outside the code page becomes one "?", so a surrogate pair becomes two.
    eight_bit += platform::UnicodeToWindows1252(UnitOf(text.substr(pos, length))).value_or('?');
    pos += length;
  }
  return eight_bit;
}

TextSink EncodingSink(ProfileEncoding encoding, TextSink file) {
  if (encoding == ProfileEncoding::EightBit) return file;
  // A sequence cut at the end of a piece is completed by the next one.
  auto pending = std::make_shared<std::string>();
  return [file = std::move(file), pending](std::string_view text) {
    std::string bytes;
    bytes.reserve((pending->size() + text.size()) * 2);
    auto emit = [&](std::string_view sequence) {
      char16_t unit = UnitOf(sequence);
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    };
    std::size_t pos = 0;
    if (!pending->empty()) {
      // The first byte held back tells how many bytes the sequence needs; only the missing ones
      // are taken from this piece.
      while (pos < text.size() &&
             pending->size() < SequenceLength(static_cast<unsigned char>(pending->front())))
        *pending += text[pos++];
      // Still incomplete: the piece is used up and kept, which counts as success although nothing
      // reaches `file`.
      if (pending->size() < SequenceLength(static_cast<unsigned char>(pending->front())))
        return true;
      emit(*pending);
      pending->clear();
    }
    while (pos < text.size()) {
      std::size_t length = SequenceLength(static_cast<unsigned char>(text[pos]));
      if (text.size() - pos < length) {
        pending->assign(text.substr(pos));
        break;
      }
      emit(text.substr(pos, length));
      pos += length;
    }
    // `file` is not called when the piece yields no complete unit.
    return bytes.empty() || file(bytes);
  };
}

}  // namespace migratus
