// Opens a URL in the user's default web browser.
#pragma once

#include <memory>
#include <string>

namespace pvf {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the URL to the system and returns; whether the browser starts is not reported.
  // Throws, with the system's message, when the system's opener cannot be started.
  virtual void open(const std::string& url) = 0;
};

// The system's way to open a URL, never through a shell command line: "xdg-open URL" started
// directly and detached from the finder on POSIX systems, ShellExecuteW on Windows.
std::unique_ptr<UrlOpener> makeSystemOpener();

}  // namespace pvf
