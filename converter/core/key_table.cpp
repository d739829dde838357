/*
 * Walks a key table and writes each row's key or keys into one section of an export file, in table
 * order. A row's form selects how its bytes become text, and the row constructors have already
 * fixed the field size that form reads.
 */
#include "converter/core/key_table.h"

#include "converter/core/field_writers.h"

namespace migratus {

void WriteKeyRows(ExportFile& file, std::string_view section, std::span<const std::uint8_t> record,
                  std::span<const KeyRow> rows, const DerivedText& derived) {
  for (const KeyRow& row : rows) {
    // Derived rows have an empty field, so they are served before any bytes are looked at. A table
    // with such a row needs a non-empty `derived`; calling an empty std::function throws.
    if (row.form == KeyForm::Derived) {
      file.WriteString(section, row.key, derived(row.which));
      continue;
    }
    // subspan does not check its range, so this must come first. Rows before the failing one have
    // already been written.
    if (std::size_t{row.field.offset} + row.field.size > record.size())
      throw std::out_of_range("WriteKeyRows: a field lies beyond the record");
    const std::span<const std::uint8_t> field = record.subspan(row.field.offset, row.field.size);
    switch (row.form) {
      case KeyForm::Number:
        file.WriteString(section, row.key, NumberText(field[0]));
        break;
      case KeyForm::NumberTimes25:
        // The byte is promoted to int before the product, so 255 gives 6375 without wrapping.
        file.WriteString(section, row.key, NumberText(field[0] * 25));
        break;
      case KeyForm::Tenths:
        file.WriteString(section, row.key, NumberText(field[0] / 10.0));
        break;
      case KeyForm::Flag:
        file.WriteString(section, row.key, FlagText(field[0], row.mask));
        break;
      case KeyForm::Integer:
        file.WriteInteger(section, row.key,
                          LEInt32{{field[0], field[1], field[2], field[3]}}.Value());
        break;
      case KeyForm::Unsigned:
        file.WriteString(
            section, row.key,
            std::to_string(LEInt32{{field[0], field[1], field[2], field[3]}}.Unsigned()));
        break;
      case KeyForm::UnsignedWord:
        file.WriteString(section, row.key, NumberText(LEWord{{field[0], field[1]}}.Unsigned()));
        break;
      case KeyForm::Word:
        WriteWordField(file, section, row.key, LEWord{{field[0], field[1]}}, row.kind);
        break;
      case KeyForm::Bytes:
        WriteNumberedBytes(file, section, row.key, field, row.first, row.last, row.separator);
        break;
      case KeyForm::Chars:
        WriteNumberedChars(file, section, row.key, field, row.first, row.last, row.separator);
        break;
      case KeyForm::Derived:
        // Handled before the switch; the case only keeps the list of forms complete.
        break;
    }
  }
}

}  // namespace migratus
