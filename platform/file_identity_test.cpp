// ReplaceFile given the identity of the read: it replaces only the file that was read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "platform/files.h"
#include "platform/testing/temp_folder.h"

namespace migratus::platform {
namespace {

namespace fs = std::filesystem;

// Truncates and rewrites the same file, so its inode and hard links stay. "saved" is longer than
// "old", so the size differs even if the clock has not moved on between the writes.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps a missing file (nullopt) apart from an empty one (an empty string).
std::optional<std::string> Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each case reads the file, lets `meanwhile` act as another program, then replaces the file with
// the identity from the read. ReplaceFile must either put "new" in place or raise FileChangedError
// and leave the other program's result alone.
TEST(ReplaceFile, ReplacesOnlyTheFileThatWasRead) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    bool linked;                        // a second hard link: the file is updated in place
    std::function<void(const std::string&)> meanwhile;  // another program, after the read
    std::optional<std::string> after;  // the file at the end; "new" when it was replaced
  };
  const auto nothing = [](const std::string&) {};
  // Writes a second file and renames it over the first, so the path then leads to a different
  // file, not to changed content in the old one.
  const auto save_as_editors_do = [](const std::string& path) {
    Write(path + ".new", "saved");
    fs::rename(path + ".new", path);
  };
  const auto rewrite = [](const std::string& path) { Write(path, "saved"); };
  const auto remove = [](const std::string& path) { fs::remove(path); };
  const Case cases[] = {
      {"unchanged", "old", false, nothing, "new"},
      {"unchanged, linked", "old", true, nothing, "new"},
      {"still missing", std::nullopt, false, nothing, "new"},
      {"renamed over", "old", false, save_as_editors_do, "saved"},
      {"renamed over, linked", "old", true, save_as_editors_do, "saved"},
      {"rewritten", "old", false, rewrite, "saved"},
      {"rewritten, linked", "old", true, rewrite, "saved"},
      {"created", std::nullopt, false, rewrite, "saved"},
      {"removed", "old", false, remove, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = testing::MakeTemporaryFolder("identity-test-");
    const std::string path = (folder / "a.ini").string();
    // The names the folder should hold at the end, kept up to date as the case goes on.
    std::set<std::string> names;
    if (c.before) {
      Write(path, *c.before);
      names.insert("a.ini");
    }
    if (c.linked) {
      fs::create_hard_link(path, folder / "link.ini");
      names.insert("link.ini");
    }
    ReadResult read = ReadWholeFile(path);
    // A missing file is no read error here: its identity says `exists` false, which lets the
    // "created" case notice a file that appeared later.
    ASSERT_EQ(read.identity.exists, c.before.has_value());
    c.meanwhile(path);
    bool changed = false;
    try {
      auto error = ReplaceFile(
          path, [](const ByteSink& sink) { return sink("new"); }, FileAccess::Normal,
          read.identity);
      EXPECT_EQ(error, std::nullopt);
    } catch (const FileChangedError&) {
      changed = true;
    }
    // The error is due exactly when the end state is not "new". This covers "removed" too, as
    // nullopt differs from "new".
    EXPECT_EQ(changed, c.after != "new");
    EXPECT_EQ(Content(path), c.after);
    // Nothing else is left: no temporary file, no copy of the old content.
    if (c.after) names.insert("a.ini");
    // "created" gains a.ini through the other program and "removed" loses it, so the expected
    // names follow `after`, not `before`.
    if (!c.after) names.erase("a.ini");
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, names);
    testing::RemoveFolderTree(folder);
  }
}

}  // namespace
}  // namespace migratus::platform
