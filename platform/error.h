// Exceptions that carry the message text shown to the user. Only the run driver catches them.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace migratus {

// Base of every failure the converter reports; what() is the exact message text.
// detail() optionally holds the system's own description of the cause (for instance "Permission
// denied"), shown beside the message where there is room for it. path() is the file the message
// names, if it names one, so that a front end need not name it again.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string detail = {}, std::string path = {})
      : std::runtime_error(message), detail_(std::move(detail)), path_(std::move(path)) {}
  const std::string& detail() const { return detail_; }
  const std::string& path() const { return path_; }

 private:
  std::string detail_;
  std::string path_;
};

// A file could not be written ("Unable to write to %s").
class WriteError : public Error {
 public:
  using Error::Error;
};

// An input file could not be opened or read.
class ReadError : public Error {
 public:
  using Error::Error;
};

// A settings store (registry) failure: wrong data type, unreadable or unwritable value,
// malformed hive file.
class SettingsStoreError : public Error {
 public:
  using Error::Error;
};

}  // namespace migratus
