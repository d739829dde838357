// The writer operations that put a group of related keys into an export file: a word field as
// three keys, and numbered runs of bytes or characters.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "converter/core/export_file.h"
#include "converter/core/records.h"
#include "converter/core/value_text.h"

namespace migratus {

// Writes name_LOW (low byte), name_HIGHT (high byte) and name (WordFieldText) into section.
void WriteWordField(ExportFile& file, std::string_view section, std::string_view name, LEWord word,
                    ValueKind kind);
// The same with the kind given by its text (ValueKindOfText).
void WriteWordField(ExportFile& file, std::string_view section, std::string_view name, LEWord word,
                    std::string_view kind);

// Writes name_first ... name_last, element k under name_(first + k), as numbers; `separator`
// stands between the name and the number.
void WriteNumberedBytes(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> bytes, std::int32_t first, std::int32_t last,
                        std::string_view separator = "_");
// The same with each element as a one-character text; a zero byte gives an empty value.
void WriteNumberedChars(ExportFile& file, std::string_view section, std::string_view name,
                        std::span<const std::uint8_t> chars, std::int32_t first, std::int32_t last,
                        std::string_view separator = "_");

}  // namespace migratus
