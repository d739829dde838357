// The files of a run: the paths as given, each folder among them replaced by the files of the
// input kinds in it and in its subfolders.
#pragma once

#include <string>
#include <vector>

namespace migratus {

struct RunFiles {
  std::vector<std::string> files;
  // Files inside the folders that are of no input kind; passed over without a line each.
  int passed_over = 0;
  // Whether a path was a folder.
  bool folders = false;
};

// Each path that names a folder (links followed) becomes the files of the input kinds in it,
// folder by folder: a folder's files in the order of platform::NameBefore, then each of its
// subfolders in that order, walked the same way. Not taken: hidden files and folders, links to
// folders, folders already walked, and export files (an input's name with ".ini"); other files
// count as passed over. Any other path stays as given. Raises ReadError for a folder that cannot
// be listed.
RunFiles ExpandFolders(const std::vector<std::string>& paths);

}  // namespace migratus
