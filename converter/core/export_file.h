// The export file writer. Opening touches nothing; the first write reads the existing file (if
// any) into memory, every write updates that copy by the profile rules (see IniDocument), and
// Close() replaces the file with the result (see ReplaceFile). A file in UTF-16LE stays in it
// (see ProfileEncoding). A writer destroyed without Close()
// leaves the file as it was, so an export that fails part-way never leaves a half-written file.
// When another program saves the file between the read and Close() (an editor that writes a
// copy and renames it over the file), Close() reads the file again and makes the same writes on
// what that program saved, once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "converter/core/ini_document.h"
#include "converter/core/profile_encoding.h"
#include "platform/files.h"

namespace migratus {

class ExportFile {
 public:
  // What the writer does with a file that exists: Update it, or Keep it as it is (then the file
  // is not read, and Close() writes nothing when the file exists by then).
  enum class Existing { Update, Keep };

  // `access` is who may use a file that Close() creates; an existing file keeps its own
  // permissions.
  explicit ExportFile(std::string file_name,
                      platform::FileAccess access = platform::FileAccess::Normal,
                      Existing existing = Existing::Update);

  const std::string& FileName() const { return file_name_; }

  // Sets section/key to the text, each CR and LF in it written as a blank (a value cannot hold
  // a line break). Raises WriteError "Unable to write to <file>" when the existing file cannot
  // be read.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

  // Writes the file when at least one key was written (an export that wrote nothing creates
  // no file). Raises WriteError "Unable to write to <file>", the old file left as it was; also
  // when another program saved the file again after it was read a second time (the detail says
  // so), which leaves that program's file as it saved it.
  void Close();

  // Whether Close() wrote the file.
  bool Written() const { return written_; }

 private:
  IniDocument& Document();
  // Reads the file into document_ (an empty document for a missing file or in Keep mode).
  void Read();
  // Sets section/key to the 8-bit value in the document, in the file's encoding.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  std::string file_name_;
  platform::FileAccess access_;
  Existing existing_;
  std::optional<IniDocument> document_;
  ProfileEncoding encoding_ = ProfileEncoding::EightBit;
  platform::FileIdentity identity_;  // of the file when document_ was read
  bool written_ = false;
};

}  // namespace migratus
