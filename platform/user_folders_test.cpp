/*
 * Checks which folder DocumentsFolder() picks from user-dirs.dirs, with a temporary tree standing
 * in for the real home. The test builds the tree and points HOME at it, then rewrites the file for
 * each table row and compares the returned string exactly. Last, it repeats the lookup with the
 * file in the folder that XDG_CONFIG_HOME names, and removes the tree.
 */
#include "platform/user_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/testing/environment_guard.h"
#include "platform/testing/temp_folder.h"

namespace migratus::platform {
namespace {

namespace fs = std::filesystem;

// The documents folder is the one user-dirs.dirs names, as the desktop's file managers show it,
// when it exists; else the home folder.
TEST(DocumentsFolder, TheUserDirsEntryWhenItExistsElseHome) {
  testing::EnvironmentGuard guard({"HOME", "XDG_CONFIG_HOME"});
  const fs::path root = testing::MakeTemporaryFolder("user-folders-test-");
  const std::string home = (root / "home").string();
  fs::create_directories(home + "/.config");
  fs::create_directories(home + "/Dokumente");
  // The name on disk contains quote marks, so the case with escapes passes only if each \" in the
  // file is read as a plain quote.
  fs::create_directories(root / "elsewhere" / "Docs \"1\"");
  testing::EnvironmentGuard::Set("HOME", home);
  testing::EnvironmentGuard::Set("XDG_CONFIG_HOME", std::nullopt);

  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;  // nullopt: no file
    std::string expected;
  } cases[] = {
      {"no user-dirs.dirs", std::nullopt, home},
      {"$HOME form",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       home + "/Dokumente"},
      {"absolute form with escapes",
       "XDG_DOCUMENTS_DIR=\"" + (root / "elsewhere").string() + "/Docs \\\"1\\\"\"\n",
       (root / "elsewhere" / "Docs \"1\"").string()},
      {"folder missing", "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n", home},
      {"documents are home", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home + "/"},
      {"relative value ignored", "XDG_DOCUMENTS_DIR=\"Dokumente\"\n", home},
      {"unterminated value ignored", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\n", home},
      {"commented out", "# XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the previous row's file; removing a file that does not exist is no
    // error.
    fs::remove(home + "/.config/user-dirs.dirs");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // DocumentsFolder() reads it.
    if (c.user_dirs) std::ofstream(home + "/.config/user-dirs.dirs") << *c.user_dirs;
    EXPECT_EQ(DocumentsFolder(), c.expected);
  }

  // XDG_CONFIG_HOME, when absolute, is where user-dirs.dirs is sought.
  fs::create_directories(root / "config");
  std::ofstream((root / "config" / "user-dirs.dirs").string())
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  // With the copy under .config gone, Dokumente can only come from the file in the config folder.
  fs::remove(home + "/.config/user-dirs.dirs");
  testing::EnvironmentGuard::Set("XDG_CONFIG_HOME", (root / "config").string());
  EXPECT_EQ(DocumentsFolder(), home + "/Dokumente");
  testing::RemoveFolderTree(root);
}

}  // namespace
}  // namespace migratus::platform
