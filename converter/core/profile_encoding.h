// The two encodings of INI files, as the profile functions of the desktop suite's platform read
// and write them: 8-bit text, whose bytes are taken as they are, and UTF-16LE, recognised by the
// byte order mark it begins with ("Unicode" in Windows editors).
//
// A UTF-16LE file is held in memory as profile text: each 16-bit unit as its own UTF-8 sequence
// (a surrogate too). The profile rules only look at ASCII, so they apply unchanged, and every unit
// is written back exactly as it was read. Names and values come from the converter in the
// program's 8-bit code page, Windows-1252, and go into such a file as the characters they stand
// for.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace migratus {

enum class ProfileEncoding { EightBit, Utf16Le };

struct ProfileText {
  ProfileEncoding encoding = ProfileEncoding::EightBit;
  std::string text;
};

// Whether the bytes begin with the UTF-16LE byte order mark but cannot be UTF-16LE (an odd
// number of bytes). Such a file is read as 8-bit text but never written to: the 8-bit lines
// added to it could make it read as UTF-16LE the next time.
bool IsCutUtf16(std::string_view bytes);

// The profile text of a file's bytes. A file that begins with the UTF-16LE byte order mark and has
// an even number of bytes is UTF-16LE; any other is 8-bit.
ProfileText DecodeProfileFile(std::string bytes);

// 8-bit text (Windows-1252) in the form a document of `encoding` holds, and back; a character
// the code page does not have reads back as "?".
std::string ToProfileText(ProfileEncoding encoding, std::string_view eight_bit);
std::string FromProfileText(ProfileEncoding encoding, std::string_view text);

// A sink of profile text that passes the file's bytes on to `file`.
using TextSink = std::function<bool(std::string_view)>;
TextSink EncodingSink(ProfileEncoding encoding, TextSink file);

}  // namespace migratus
