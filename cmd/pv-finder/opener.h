// Opens a URL in the user's default web browser.
#pragma once

#include <memory>
#include <string>

namespace pvf {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the URL to the system and returns once the system has taken it. Throws, with the
  // system's message, when the system's opener cannot be started or refuses the URL.
  virtual void open(const std::string& url) = 0;
  // How many calls of open() are best made at a time.
  virtual int concurrentOpens() const { return 1; }
};

// The system's way to open a URL, never through a shell command line: on POSIX systems
// "xdg-open URL" started directly in a session of its own, its exit status awaited for up to
// 10 seconds (a non-zero one is a failure); ShellExecuteW on Windows.
std::unique_ptr<UrlOpener> makeSystemOpener();

}  // namespace pvf
