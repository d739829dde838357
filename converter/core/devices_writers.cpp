/*
 * Turns bytes of a settings block into key and value texts and hands them to an ExportFile.
 * WriteKeyRows walks a table in order and picks the conversion by each row's form: single-byte
 * forms are written on the spot, while words and runs go through the same functions that are
 * offered for direct use. Nothing is kept between calls, so the order of the writes is the order
 * of the rows.
 */
#include "converter/core/devices_writers.h"

#include <stdexcept>

#include "converter/core/GLB.h"
#include "converter/core/value_text.h"

namespace migratus {
namespace {

// raw / 100 rounded to the nearest whole number, an exact half to the even neighbour.
std::int32_t HundredthsRoundedHalfEven(std::int32_t raw) {
  // 1250 gives 12 and 50; twice 50 is exactly 100 and 12 is even, so it stays 12, while 1350 moves
  // from 13 to 14. The step takes its sign from raw because the quotient may be 0: -60 must become
  // -1, not 1.
  std::int32_t quotient = raw / 100;  // truncated towards zero
  std::int32_t remainder = raw % 100;
  std::int32_t step = raw < 0 ? -1 : 1;
  std::int32_t twice = 2 * (remainder < 0 ? -remainder : remainder);
  if (twice > 100 || (twice == 100 && quotient % 2 != 0)) quotient += step;
  return quotient;
}

std::string KeyName(std::string_view stem, std::string_view suffix) {
  std::string key;
  key.reserve(stem.size() + suffix.size());
  key.append(stem).append(suffix);
  return key;
}

std::string NumberedKey(std::string_view stem, std::int32_t number) {
  std::string key;
  // Room for the underscore and the longest 32-bit number, a sign and ten digits.
  key.reserve(stem.size() + 12);
  key.append(stem).append("_").append(VariantToText(number));
  return key;
}

}  // namespace

std::string WordFieldText(LEWord word, std::string_view kind) {
  // Minutes are read unsigned, so this returns before the signed reading below: 0xFFFF is 65535
  // minutes here, not -1.
  if (kind == "DATE") return TimeText(MinutesToTime(word.Unsigned()));
  std::int16_t raw = word.Signed();
  float value;
  if (kind == "TEMP" || kind == "pH" || kind == "EC_EC" || kind == "WGTMOL") {
    // The division is done in float on purpose of the text: 2345 prints as 23.4500007629395, where
    // a division in double would print 23.45.
    value = static_cast<float>(raw) / 100.0f;
  } else if (kind == "EC_CF") {
    value = static_cast<float>(raw) / 10.0f;
  } else if (kind == "EC_ppm") {
    value = static_cast<float>(HundredthsRoundedHalfEven(raw));
  } else {
    // Kinds are matched exactly, so "temp" lands here and 1234 stays 1234.
    value = static_cast<float>(raw);
  }
  return NumberText(static_cast<double>(value));
}

void WriteWordField(ExportFile& file, std::string_view section, std::string_view name, LEWord word,
                    std::string_view kind) {
  file.WriteString(section, KeyName(name, "_LOW"), NumberText(word.Low()));
  file.WriteString(section, KeyName(name, "_HIGHT"), NumberText(word.High()));
  file.WriteString(section, name, WordFieldText(word, kind));
}

void WriteNumberedBytes(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> bytes, std::int32_t first,
                        std::int32_t last) {
  // Checked before the first write, so a mismatch leaves no part of the run in the file.
  if (last - first + 1 != static_cast<std::int32_t>(bytes.size()))
    throw std::invalid_argument("WriteNumberedBytes: run length does not match its numbers");
  for (std::int32_t k = 0; k <= last - first; ++k)
    file.WriteString(section, NumberedKey(name, first + k),
                     NumberText(bytes[static_cast<std::size_t>(k)]));
}

void WriteNumberedChars(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> chars, std::int32_t first,
                        std::int32_t last) {
  if (last - first + 1 != static_cast<std::int32_t>(chars.size()))
    throw std::invalid_argument("WriteNumberedChars: run length does not match its numbers");
  for (std::int32_t k = 0; k <= last - first; ++k) {
    char c = static_cast<char>(chars[static_cast<std::size_t>(k)]);
    // A zero byte still writes its key, with an empty value, and does not end the run. The view
    // points at the local c, which outlives the call.
    file.WriteString(section, NumberedKey(name, first + k),
                     c == '\0' ? std::string_view() : std::string_view(&c, 1));
  }
}

void WriteKeyRows(ExportFile& file, std::string_view section, std::span<const std::uint8_t> block,
                  std::span<const KeyRow> rows,
                  const std::function<std::string(std::uint16_t)>& derived) {
  // Offsets are not checked against the block: a Word row needs two bytes from its offset and a
  // run needs its full length. A table with a Derived row needs a callable `derived`, since
  // calling an empty std::function throws.
  for (const KeyRow& row : rows) {
    // Both reads are lambdas so that they happen only in the forms that use them; a Derived row's
    // offset is a selector and may lie outside the block.
    auto byte = [&] { return block[row.offset]; };
    auto run = [&] {
      return block.subspan(row.offset, static_cast<std::size_t>(row.last - row.first + 1));
    };
    switch (row.form) {
      case KeyForm::Number:
        file.WriteString(section, row.key, NumberText(byte()));
        break;
      case KeyForm::NumberTimes25:
        // The product is an int, so the largest byte gives 6375 without wrapping.
        file.WriteString(section, row.key, NumberText(byte() * 25));
        break;
      case KeyForm::Tenths:
        file.WriteString(section, row.key, NumberText(byte() / 10.0));
        break;
      case KeyForm::Flag:
        file.WriteString(section, row.key, FlagText(byte(), row.mask));
        break;
      case KeyForm::Word:
        WriteWordField(file, section, row.key, LEWord{{block[row.offset], block[row.offset + 1u]}},
                       row.kind);
        break;
      case KeyForm::Bytes:
        WriteNumberedBytes(file, section, row.key, run(), row.first, row.last);
        break;
      case KeyForm::Chars:
        WriteNumberedChars(file, section, row.key, run(), row.first, row.last);
        break;
      case KeyForm::Derived:
        file.WriteString(section, row.key, derived(row.offset));
        break;
    }
  }
}

}  // namespace migratus
