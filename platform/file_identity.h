// Telling whether a file is still the one that was read (see FileIdentity in files.h), for the
// file backends.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace migratus::platform {

// A path as the system's own file functions take it.
#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

// The identity of an open file.
#ifdef _WIN32
FileIdentity IdentityOfOpenFile(void* handle);  // a HANDLE
#else
FileIdentity IdentityOfStatus(const struct stat& status);
#endif

// The identity of the file at `path` now, links followed (`exists` false when there is none);
// nullopt when the system cannot tell (no permission to look, say).
std::optional<FileIdentity> CurrentIdentity(const NativePath& path);

// Raises FileChangedError unless the file still has the identity `expected`, as `current`
// tells it (nullopt when the system cannot tell); does nothing without one. Where ReplaceFile
// calls it, right before the new content goes in place.
void ExpectIdentity(const std::function<std::optional<FileIdentity>()>& current,
                    const std::optional<FileIdentity>& expected);

// ExpectIdentity for the file at `path` now, links followed.
void ExpectSameFile(const NativePath& path, const std::optional<FileIdentity>& expected);

}  // namespace migratus::platform
