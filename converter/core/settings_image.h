// Loading a settings file (".fgs", ".vts"): the controller's settings image from the start of the
// file. A file that holds less than one whole image is refused rather than half loaded: an
// export of a block whose tail stayed zero would pass zeros off as the controller's settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "converter/core/records.h"

namespace migratus {

// The first `size` bytes of the file. Raises ReadError naming the file when it cannot be opened
// or read, or holds fewer than `size` bytes ("Cannot read FILE: the file ended early (it holds N
// bytes; a KIND file holds SIZE)", `kind` naming what the file is, e.g. "doser settings").
std::string ReadSettingsImage(const std::string& file_name, std::size_t size,
                              std::string_view kind);

// Fills `block` from the file's first image; on a failure (as above) `block` is unchanged.
// Bytes after the image are ignored.
template <typename Block>
void LoadSettingsImage(const std::string& file_name, std::string_view kind, Block& block) {
  const std::string bytes = ReadSettingsImage(file_name, sizeof(Block), kind);
  CopyRecord(block, bytes.data());
}

}  // namespace migratus
