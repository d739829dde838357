// The message in which a later start of the window hands the files of its command line to the
// window already running: their full paths in UTF-16 (the system's byte order), each ended by a
// null character. The receiving side takes nothing it has not checked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace migratus::win32 {

// The largest message taken: the paths of the longest command line, each made full, with room.
constexpr std::size_t kMaxHandoffMessage = 1 << 20;

// The files of the command line as the message carries them: each made full against this
// process's current folder.
std::vector<std::wstring> FullPaths(const std::vector<std::string>& files);

std::string EncodeFileList(const std::vector<std::wstring>& paths);

// The paths of a message; nullopt for one that is empty, too long, not a whole number of UTF-16
// units, not ended by a null character, or that holds an empty path, an unpaired surrogate or a
// path that is not full (the receiver's current folder is not the sender's).
std::optional<std::vector<std::wstring>> DecodeFileList(std::string_view message);

}  // namespace migratus::win32
