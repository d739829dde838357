// Opens a URL in the user's default web browser.
#pragma once

#include <memory>
#include <string>

namespace pvf {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the URL to the system and returns; whether the browser starts is not reported.
  virtual void open(const std::string& url) = 0;
};

// Starts "xdg-open URL" directly (no shell), detached from the finder.
std::unique_ptr<UrlOpener> makeXdgOpener();

}  // namespace pvf
