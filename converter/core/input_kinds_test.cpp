/*
 * Checks the table of input kinds from three sides: looking up a kind by extension, the build's
 * MIME package, desktop entry and installer include, and the user documents. The last two tests
 * walk InputKinds(), so a new row fails them until those files carry it. They read files below
 * directories given by build macros and are not compiled on Windows.
 */
#include "converter/core/input_kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "converter/core/test_util.h"

namespace migratus {
namespace {

using testing::ReadBytes;

TEST(InputKinds, AnExtensionNamesItsKindInAnyLetterCase) {
  struct Case {
    const char* extension;
    const char* kind;  // the kind's own extension; null: no kind
  } cases[] = {
      {".fgd", ".fgd"}, {".FGS", ".fgs"},  {".Vts", ".vts"},   {".vtA", ".vta"}, {"", nullptr},
      {".", nullptr},   {".ini", nullptr}, {".fgsx", nullptr}, {"fgs", nullptr}, {".vt", nullptr},
  };
  // The lookup needs the leading dot and the whole extension: "fgs", ".vt" and ".fgsx" find
  // nothing.
  for (const Case& c : cases) {
    const InputKind* kind = KindOfExtension(c.extension);
    if (c.kind == nullptr)
      EXPECT_EQ(kind, nullptr) << c.extension;
    else
      EXPECT_TRUE(kind != nullptr && kind->extension == c.kind) << c.extension;
  }
  // The exact text fixes the order of the table's rows as well as the separators.
  EXPECT_EQ(ExtensionList("or"), ".fgd, .fgs, .vts or .vta");
}

#ifndef _WIN32
// The files the build makes from the table for what cannot include it hold every row, and no
// other; a row that differs is named.
TEST(InputKinds, BuildFilesMatchTheTable) {
  const std::string build = MIGRATUS_BINARY_DIR;
  const std::string mime_package = ReadBytes(build + "/data/migratus.xml");
  const std::string desktop_entry = ReadBytes(build + "/data/migratus.desktop");
  const std::string installer = ReadBytes(build + "/input_kinds.nsh");
  std::string mime_types;
  std::size_t count = 0;
  for (const InputKind& kind : InputKinds()) {
    // The glob pattern and the installer row write the extension without its dot, so ".fgd"
    // becomes "fgd".
    const std::string extension(kind.extension.substr(1));
    const std::string description(kind.description);
    const std::string mime_type(kind.mime_type);
    const std::string element =
        "  <mime-type type=\"" + mime_type + "\">\n" + "    <comment>Verdano " + description +
        "</comment>\n" + "    <sub-class-of type=\"application/octet-stream\"/>\n" +
        "    <glob pattern=\"*." + extension + "\"/>\n" + "  </mime-type>\n";
    EXPECT_NE(mime_package.find(element), std::string::npos)
        << "migratus.xml lacks the row of " << kind.extension << ":\n"
        << element;
    std::string title = description;
    // Works only for a description that begins with a lowercase ASCII letter; any other first
    // character would be shifted to a wrong one.
    title[0] = static_cast<char>(title[0] - 'a' + 'A');
    const std::string line = "  !insertmacro ${MACRO} " + extension + " \"" + title + "\"\n";
    EXPECT_NE(installer.find(line), std::string::npos)
        << "input_kinds.nsh lacks the row of " << kind.extension << ": " << line;
    mime_types += mime_type + ";";
    ++count;
  }
  // The newlines on both sides make this a match of the whole line, so a missing, extra or
  // reordered type fails.
  EXPECT_NE(desktop_entry.find("\nMimeType=" + mime_types + "\n"), std::string::npos)
      << desktop_entry;
  auto occurrences = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  // The searches above prove that each row is present; equal counts prove that there are no
  // others. The trailing space belongs to an opening tag with attributes, so closing tags are not
  // counted.
  EXPECT_EQ(occurrences(mime_package, "<mime-type "), count);
  EXPECT_EQ(occurrences(installer, "!insertmacro"), count);
}

// The documents that describe the kinds to users name each of them.
TEST(InputKinds, DocumentsNameEveryKind) {
  const std::string source = MIGRATUS_SOURCE_DIR;
  struct Document {
    const char* path;
    const char* before;  // the extension's markup in the document
    const char* after;
  } documents[] = {
      {"/README.md", "| `", "` |"},
      {"/docs/manual.md", "| `", "` |"},
      {"/docs/man/migratus-cli.1", "(\\fI", "\\fR)"},
      {"/docs/man/Migratus.1", "(\\fI", "\\fR)"},
  };
  // The markup around the extension ties the match to the place that describes the kind; a passing
  // mention in running text does not count.
  for (const Document& document : documents) {
    const std::string text = ReadBytes(source + document.path);
    for (const InputKind& kind : InputKinds())
      EXPECT_NE(text.find(document.before + std::string(kind.extension) + document.after),
                std::string::npos)
          << document.path << " does not describe " << kind.extension;
  }
}
#endif

}  // namespace
}  // namespace migratus
