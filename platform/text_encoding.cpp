/*
 * Converts text between UTF-8, UTF-16LE and Windows-1252 one code point at a time: a decoder reads
 * it and an encoder appends it to the output string. NextUtf8 reads the UTF-8 input and moves its
 * position only on success, so each loop built on it must stop or step over a bad byte itself. The
 * strict conversions return nullopt for input they cannot take, while ReadableUtf8 and
 * Utf8ToUtf16Le put a character in its place.
 */
#include "platform/text_encoding.h"

#include <array>

namespace migratus::platform {
namespace {

// Windows-1252 bytes 0x80 to 0x9F.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// `pos` must be less than text.size(), since the lead byte is read before any length check.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return text[pos++];
  std::size_t length;
  char32_t cp;
  char32_t min;
  // C0 and C1 are left out because they could only begin overlong forms; 80 to BF are continuation
  // bytes and cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Checked before the loop so that a sequence cut off at the end of the text is not read past it.
  if (text.size() - pos < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = cp << 6 | (byte(pos + i) & 0x3F);
  }
  // `min` catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below 0x800.
  // F4 90 80 80 gives 0x110000 and fails the upper limit.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

char16_t Windows1252ToUnicode(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kWindows1252High[byte - 0x80] : byte;
}

std::optional<char> UnicodeToWindows1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  // U+20AC is found at index 0 and gives 0x80. U+0085 is not in the table, so it gives nullopt
  // although it is below 0x100.
  for (std::size_t i = 0; i < kWindows1252High.size(); ++i)
    if (kWindows1252High[i] == cp) return static_cast<char>(0x80 + i);
  return std::nullopt;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!NextUtf8(text, pos)) return false;
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes)
    AppendUtf8(out, Windows1252ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string ReadableUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (auto cp = NextUtf8(bytes, pos)) {
      AppendUtf8(out, *cp);
    } else {
      // Only one byte is consumed, so decoding resumes right after it: C3 28 becomes U+00C3
      // followed by "(".
      AppendUtf8(out, Windows1252ToUnicode(static_cast<unsigned char>(bytes[pos++])));
    }
  }
  return out;
}

// nullopt when the text holds a character the code page does not have.
std::optional<std::string> Utf8ToWindows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto cp = NextUtf8(text, pos);
    if (!cp) return std::nullopt;
    auto c = UnicodeToWindows1252(*cp);
    if (!c) return std::nullopt;
    out += *c;
  }
  return out;
}

void AppendUtf16Le(std::string& out, char32_t cp) {
  auto unit = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    // U+1F600 less 0x10000 is 0xF600: the top ten bits give D83D, the low ten DE00, written as 3D
    // D8 00 DE.
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
}

std::string Utf8ToUtf16Le(std::string_view text) {
  std::string out;
  // Two bytes out for each byte in is the upper bound, reached by ASCII and by ill-formed bytes.
  out.reserve(text.size() * 2);
  for (std::size_t pos = 0; pos < text.size();) {
    auto cp = NextUtf8(text, pos);
    AppendUtf16Le(out, cp ? *cp : U'\uFFFD');
    // NextUtf8 left pos in place, so without this step the loop would not end. A cut-off E2 82
    // yields two U+FFFD.
    if (!cp) ++pos;
  }
  return out;
}

// UTF-16LE bytes to UTF-8. On failure returns nullopt and sets `error_unit` to the index of the
// offending 16-bit unit (the units count when the byte count is odd).
std::optional<std::string> Utf16LeToUtf8(std::string_view bytes, std::size_t& error_unit) {
  std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the other
    // half of the unit.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra ++i skips the low half.
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Reached by a low surrogate with no high one before it, or a high one with no low one after
      // it.
      error_unit = i;
      return std::nullopt;
    } else {
      AppendUtf8(out, u);
    }
  }
  // Tested last, so an unpaired surrogate earlier in the text is reported first. Three bytes with
  // a good first unit set error_unit to 1.
  if (bytes.size() % 2 != 0) {
    error_unit = units;
    return std::nullopt;
  }
  return out;
}

}  // namespace migratus::platform
