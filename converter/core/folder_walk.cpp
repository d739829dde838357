/*
 * Builds the file list of a run by walking each given folder with a stack of its own instead of
 * recursion, so deep nesting cannot exhaust the call stack. Entries are sorted before use, which
 * makes the result independent of the order in which the system lists them. The walk adds straight
 * to the RunFiles that ExpandFolders returns.
 */
#include "converter/core/folder_walk.h"

#include <algorithm>
#include <set>
#include <utility>

#include "converter/core/conversion_run.h"
#include "converter/core/input_kinds.h"
#include "platform/files.h"
#include "platform/folder_listing.h"
#include "platform/name_order.h"
#include "platform/text_encoding.h"

namespace migratus {
namespace {

// The name of an export file: an input's name with ".ini" appended.
bool IsExportName(std::string_view name) {
  constexpr std::string_view kExport = ".ini";
  // The length test keeps the substr arithmetic from going below zero and rules out a file named
  // just ".ini".
  if (name.size() <= kExport.size() ||
      !platform::EqualsIgnoringAsciiCase(name.substr(name.size() - kExport.size()), kExport))
    return false;
  return KindOfExtension(ExtensionOf(name.substr(0, name.size() - kExport.size()))) != nullptr;
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && platform::kPathSeparators.find(folder.back()) != std::string_view::npos)
    return folder + name;
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

class Walk {
 public:
  explicit Walk(RunFiles& run) : run_(run) {}

  // The folder and its subfolders, depth first in listing order, without recursion.
  void Folder(const std::string& top) {
    std::vector<std::string> pending = {top};
    while (!pending.empty()) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      std::vector<platform::FolderEntry> entries = platform::ListFolder(folder);
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return platform::NameBefore(a.name, b.name); });
      std::vector<std::string> subfolders;
      for (const platform::FolderEntry& entry : entries) {
        // Skipped before the type is looked at, so hidden entries do not count as passed over
        // either.
        if (entry.hidden) continue;
        using Type = platform::FolderEntry::Type;
        switch (entry.type) {
          case Type::Folder:
            if (FirstVisit(entry)) subfolders.push_back(Joined(folder, entry.name));
            break;
          // Not followed, since such a link can lead back to a folder above it.
          case Type::LinkToFolder:
            break;
          case Type::File:
            if (KindOfExtension(ExtensionOf(entry.name)) != nullptr) {
              run_.files.push_back(Joined(folder, entry.name));
              break;
            }
            // An earlier run's exports are expected beside their inputs, so they are left out of
            // the count.
            if (!IsExportName(entry.name)) ++run_.passed_over;
            break;
          case Type::Other:
            ++run_.passed_over;
            break;
        }
      }
      // Pushed in reverse because the stack is taken from its back: with subfolders a and b, a
      // comes off first, and everything below a is walked before b.
      pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
  }

 private:
  bool FirstVisit(const platform::FolderEntry& entry) {
    // Entries with both numbers zero cannot be told apart; recording them would drop each such
    // folder after the first.
    if (entry.device == 0 && entry.file == 0) return true;
    return visited_.emplace(entry.device, entry.file).second;
  }

  RunFiles& run_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
};

}  // namespace

RunFiles ExpandFolders(const std::vector<std::string>& paths) {
  RunFiles run;
  for (const std::string& path : paths) {
    if (!platform::IsFolder(path)) {
      run.files.push_back(path);
      continue;
    }
    run.folders = true;
    // Each given folder gets a new Walk, so visited folders are remembered within that folder's
    // tree only.
    Walk(run).Folder(path);
  }
  return run;
}

}  // namespace migratus
