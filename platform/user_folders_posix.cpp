#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/user_folders.h"

namespace migratus::platform {
namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of one entry of user-dirs.dirs ("XDG_DOCUMENTS_DIR"), with "$HOME" put in; empty
// when the file has none. The file is written by xdg-user-dirs-update as shell assignments:
//   XDG_DOCUMENTS_DIR="$HOME/Documents"
// each value quoted, either "$HOME/..." or an absolute path, with \ escaping the next character.
std::string UserDirsEntry(const std::string& file, std::string_view name, const std::string& home) {
  ReadResult read = ReadWholeFile(file);
  if (read.status != ReadStatus::Ok) return {};
  std::string_view text = read.bytes;
  std::string found;
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
      line.remove_prefix(1);
    if (!line.starts_with(name) || line.substr(name.size(), 2) != "=\"") continue;
    line.remove_prefix(name.size() + 2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (!closed) continue;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;
    }
    found = value;  // the last assignment counts, as in the shell
  }
  return found;
}

}  // namespace

std::string HomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int result;
  while ((result = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (result == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return found->pw_dir;
  return {};
}

std::string ConfigFolder() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules ask.
  std::string config = EnvironmentValue("XDG_CONFIG_HOME");
  if (!config.empty() && config.front() == '/') return config;
  std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

std::string DocumentsFolder() {
  const std::string home = HomeFolder();
  const std::string config = ConfigFolder();
  if (!config.empty()) {
    std::string documents = UserDirsEntry(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR", home);
    if (!documents.empty() && IsFolder(documents)) return documents;
  }
  return home;
}

}  // namespace migratus::platform
