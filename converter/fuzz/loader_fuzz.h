// The body of the loader targets: arbitrary bytes as an input file of one kind, loaded and
// exported by the kind's conversion, as the conversion run does.
//
// The process gets a scratch folder as its working folder and an in-memory settings store, so
// that nothing outside the scratch folder is read or written; the program options are reset
// before each input so that each input runs as in a fresh process.
//
// What must hold:
//   - a conversion either succeeds or raises migratus::Error (any other exception, a crash or
//     a sanitizer report is a finding);
//   - a failed conversion leaves no export file; a conversion that reports nothing written
//     leaves none either;
//   - a written export file is non-empty, ends in CR LF, consists of "[section]" and
//     "key=value" lines only, and reads back unchanged as a document;
//   - converting the same input again into the existing export file is accepted and leaves
//     the file byte for byte as it was (every key gets the value it already holds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "converter/core/GLB.h"
#include "converter/core/conversion_run.h"
#include "converter/core/ini_document.h"
#include "converter/core/value_text.h"
#include "converter/fuzz/fuzz_support.h"
#include "platform/error.h"
#include "platform/testing/memory_settings_store.h"

namespace migratus::fuzz {

inline void ConvertInput(std::string_view extension, const std::uint8_t* data, std::size_t size) {
  static const InputKind& kind = *KindOfExtension(extension);
  static platform::testing::MemorySettingsStore store;  // installed for the process
  static const bool ready = [] {
    SetFormatSettings(platform::RegionalSeparators{'.', '/', ':'});
    return true;
  }();
  (void)ready;
  const std::string& folder = ScratchFolder();
  WorkingFolder = folder + "/";
  ResetOptionsForTesting();
  ::unlink((WorkingFolder + kOptionsFileSuffix).c_str());

  const std::string input = folder + "/input" + std::string(extension);
  const std::string output = ExportPathOf(input);
  WriteWholeFile(input, std::string_view(reinterpret_cast<const char*>(data), size));
  ::unlink(output.c_str());

  bool written = false;
  try {
    written = kind.convert(input, output);
  } catch (const Error&) {
    std::string left;
    Check(!ReadWholeFile(output, left), "a failed conversion left an export file");
    return;
  }
  std::string first;
  bool exists = ReadWholeFile(output, first);
  Check(exists == written, "the conversion's result disagrees with the export file");
  if (!written) return;

  Check(first.size() >= 2 && first.ends_with("\r\n"), "an export file without a final CR LF");
  std::size_t start = 0;
  while (start < first.size()) {
    std::size_t end = first.find("\r\n", start);
    Check(end != std::string::npos, "a line without CR LF");
    std::string_view line(first.data() + start, end - start);
    Check(line.find('\n') == std::string_view::npos, "a bare LF inside a line");
    bool header = line.size() >= 2 && line.front() == '[' && line.back() == ']';
    Check(header || line.find('=') != std::string_view::npos, "a line that is not INI");
    start = end + 2;
  }
  Check(IniDocument(first).Text() == first, "the export does not read back unchanged");

  try {
    written = kind.convert(input, output);
  } catch (const Error&) {
    Check(false, "converting again in place failed");
  }
  Check(written, "converting again in place wrote nothing");
  std::string second;
  Check(ReadWholeFile(output, second) && second == first,
        "converting again in place changed the export file");
}

}  // namespace migratus::fuzz
