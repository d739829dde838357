/*
 * Breaks a word or a run of bytes into single WriteString calls on an ExportFile, so the keys
 * gather in that writer's memory and reach the disk only with its Close(). Each key name is joined
 * from its parts first, and the value text comes from the value_text helpers.
 */
#include "converter/core/field_writers.h"

#include <stdexcept>
#include <string>

namespace migratus {
namespace {

std::string KeyName(std::string_view stem, std::string_view suffix) {
  std::string key;
  key.reserve(stem.size() + suffix.size());
  key.append(stem).append(suffix);
  return key;
}

std::string NumberedKey(std::string_view stem, std::string_view separator, std::int32_t number) {
  std::string key;
  // 11 characters hold the longest 32-bit number, -2147483648, so the appends need no second
  // allocation.
  key.reserve(stem.size() + separator.size() + 11);
  key.append(stem).append(separator).append(VariantToText(number));
  return key;
}

}  // namespace

// The two halves are written as plain byte numbers whatever the kind; only the bare name depends
// on it. The word 2345 gives 41 and 9, since 9 * 256 + 41 = 2345.
void WriteWordField(ExportFile& file, std::string_view section, std::string_view name, LEWord word,
                    ValueKind kind) {
  // "_HIGHT" is the spelling the platform reads.
  file.WriteString(section, KeyName(name, "_LOW"), NumberText(word.Low()));
  file.WriteString(section, KeyName(name, "_HIGHT"), NumberText(word.High()));
  file.WriteString(section, name, WordFieldText(word, kind));
}

void WriteWordField(ExportFile& file, std::string_view section, std::string_view name, LEWord word,
                    std::string_view kind) {
  WriteWordField(file, section, name, word, ValueKindOfText(kind));
}

void WriteNumberedBytes(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> bytes, std::int32_t first, std::int32_t last,
                        std::string_view separator) {
  // Checked before the first write, so a mismatch leaves the document without part of a run.
  // Numbers 2 to 4 need exactly three bytes; an empty run passes only when last is first - 1, and
  // writes nothing.
  if (last - first + 1 != static_cast<std::int32_t>(bytes.size()))
    throw std::invalid_argument("WriteNumberedBytes: run length does not match its numbers");
  for (std::int32_t k = 0; k <= last - first; ++k)
    file.WriteString(section, NumberedKey(name, separator, first + k),
                     NumberText(bytes[static_cast<std::size_t>(k)]));
}

void WriteNumberedChars(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> chars, std::int32_t first, std::int32_t last,
                        std::string_view separator) {
  if (last - first + 1 != static_cast<std::int32_t>(chars.size()))
    throw std::invalid_argument("WriteNumberedChars: run length does not match its numbers");
  for (std::int32_t k = 0; k <= last - first; ++k) {
    // A named local, because the view passed below points at it and it must outlive the call.
    char c = static_cast<char>(chars[static_cast<std::size_t>(k)]);
    file.WriteString(section, NumberedKey(name, separator, first + k),
                     c == '\0' ? std::string_view() : std::string_view(&c, 1));
  }
}

}  // namespace migratus
