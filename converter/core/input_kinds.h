// The kinds of input file the converter reads, one row each: what recognises a file, how it is
// converted, and how the window, the command line, the desktop and the installer name it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace migratus {

struct InputKind {
  enum class Content { Settings, Schedule };

  // With its dot; a file name's extension is compared with it without regard to letter case.
  std::string_view extension;
  Content content;
  // The kind of controller whose file it is ("doser"): a settings file and a schedule file of
  // one controller share it and their name before the extension.
  std::string_view controller;
  // What the file holds, in lower case ("doser settings"): the man pages' and the manual's
  // word for it, the desktop's type comment after the maker's name, and the installer's
  // "Open with" entry with a capital.
  std::string_view description;
  // The desktop's MIME type of the kind.
  std::string_view mime_type;
  // The settings image's size, or one schedule entry's: what a benchmark or seed input repeats.
  std::size_t record_size;
  // Loads `input` into a new controller object and writes its export file; false when the input
  // holds nothing to export and no export file was written.
  bool (*convert)(const std::string& input, const std::string& export_path);
};

// Every kind, in the order in which an extension is compared with them.
std::span<const InputKind> InputKinds();

// The kind an extension names (compared without regard to letter case); null for any other.
const InputKind* KindOfExtension(std::string_view extension);

// The extensions in table order, joined as a sentence does it: ".fgd, .fgs, .vts or .vta".
std::string ExtensionList(std::string_view last_joiner);

}  // namespace migratus
