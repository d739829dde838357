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
#include <utility>
#include <vector>

#include "converter/core/ini_document.h"
#include "converter/core/profile_encoding.h"
#include "platform/files.h"

namespace migratus {

// What the writer of one export file did, for the run that watches it (ExportWatch).
struct ExportSummary {
  std::string file_name;
  int keys = 0;          // keys written
  bool existed = false;  // the file was there when it was read
  // With ExportWatch::Mode::Check: the keys whose value the file does not hold (a key missing
  // or holding another text), and the first of them as "[SECTION] KEY".
  int differing = 0;
  std::string first_differing;
};

// While one lives on a thread, each ExportFile that is closed there (Update mode) reports what it
// did. In Check mode nothing is written: Close() compares instead.
class ExportWatch {
 public:
  enum class Mode { Write, Check };
  explicit ExportWatch(Mode mode);
  ~ExportWatch();
  ExportWatch(const ExportWatch&) = delete;
  ExportWatch& operator=(const ExportWatch&) = delete;

  Mode GetMode() const { return mode_; }
  // The summaries so far, in the order the files were closed.
  const std::vector<ExportSummary>& Summaries() const { return summaries_; }
  void Add(ExportSummary summary) { summaries_.push_back(std::move(summary)); }

 private:
  Mode mode_;
  ExportWatch* outer_;
  std::vector<ExportSummary> summaries_;
};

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
  ExportSummary summary_;  // for the ExportWatch of the thread
};

}  // namespace migratus
