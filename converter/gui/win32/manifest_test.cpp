// The window's manifest as Windows reads it from the program (MIGRATUS_WINDOW_PATH): it names the
// architecture the program is built for, since Windows refuses to start a program whose
// manifest names another one.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/windows_support.h"

namespace {

struct ModuleCloser {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};

std::string ManifestOf(const std::string& program) {
  std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleCloser> module(
      ::LoadLibraryExW(migratus::platform::windows::WidePath(program).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return "(cannot load " + program + ")";
  // The manifest that the system reads when it starts the program: RT_MANIFEST (24), number 1
  // (CREATEPROCESS_MANIFEST_RESOURCE_ID).
  HRSRC resource = ::FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (resource == nullptr) return "(no manifest in " + program + ")";
  HGLOBAL data = ::LoadResource(module.get(), resource);
  const void* bytes = data != nullptr ? ::LockResource(data) : nullptr;
  if (bytes == nullptr) return "(unreadable manifest in " + program + ")";
  return std::string(static_cast<const char*>(bytes), ::SizeofResource(module.get(), resource));
}

TEST(WindowManifest, NamesTheProgramsArchitecture) {
  const std::string manifest = ManifestOf(MIGRATUS_WINDOW_PATH);
  const std::string own = sizeof(void*) == 8 ? "amd64" : "x86";
  EXPECT_NE(manifest.find("name=\"Migratus\" version="), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("processorArchitecture=\"" + own + "\""), std::string::npos) << manifest;
}

}  // namespace
