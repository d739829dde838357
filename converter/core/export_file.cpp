/*
 * Gathers key writes in a copy of an INI file held in memory and puts the whole file on disk at
 * Close. The first write loads what the file holds, later ones edit that copy, and Close replaces
 * the file only if it is still the one that was read; otherwise the writes are repeated once on
 * the newer content. An ExportWatch on the same thread receives a summary of each updated file at
 * Close and, in Check mode, keeps it from being written.
 */
#include "converter/core/export_file.h"

#include <fmt/format.h>

#include <charconv>
#include <utility>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/quoted_name.h"

namespace migratus {
namespace {

WriteError UnableToWrite(const std::string& file_name, std::string detail) {
  return WriteError(fmt::format("Unable to write to {}", platform::QuotedFileName(file_name)),
                    std::move(detail), file_name);
}

// The innermost watch of this thread; exports on other threads do not see it.
thread_local ExportWatch* g_watch = nullptr;

}  // namespace

// Watches nest: each remembers the one before it and puts it back when destroyed. They must
// therefore end in reverse order, on the thread that made them.
ExportWatch::ExportWatch(Mode mode) : mode_(mode), outer_(g_watch) {
  g_watch = this;
}

ExportWatch::~ExportWatch() {
  g_watch = outer_;
}

ExportFile::ExportFile(std::string file_name, platform::FileAccess access, Existing existing)
    : file_name_(std::move(file_name)), access_(access), existing_(existing) {}

void ExportFile::Read() {
  // Everything learned from an earlier read is dropped first, because Close calls this again when
  // the file has changed. If the read throws, the document stays empty and the next use tries
  // again.
  document_.reset();
  encoding_ = ProfileEncoding::EightBit;
  identity_ = {};
  if (existing_ == Existing::Keep) {
    // Written only where no file exists, which Close() checks.
    document_.emplace();
    return;
  }
  auto read = platform::ReadWholeFile(file_name_);
  if (read.status == platform::ReadStatus::Failed) throw UnableToWrite(file_name_, read.error);
  // Must come before decoding, which moves the bytes away.
  if (IsCutUtf16(read.bytes)) {
    throw UnableToWrite(file_name_, "it begins as UTF-16LE text but holds an odd number of bytes");
  }
  try {
    ProfileText decoded = DecodeProfileFile(std::move(read.bytes));
    // Kept so that Close writes the file back in the encoding it was found in.
    encoding_ = decoded.encoding;
    document_.emplace(std::move(decoded.text));
  } catch (const std::length_error&) {
    throw UnableToWrite(file_name_, "the file is too large");
  }
  identity_ = read.identity;
}

IniDocument& ExportFile::Document() {
  if (!document_) Read();
  return *document_;
}

void ExportFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  IniDocument& document = Document();
  // The texts as the file holds them.
  std::string in_file[3];
  // These views may point into in_file, which has to live until the last use below. Eight-bit
  // files use the caller's texts directly, without a copy.
  std::string_view held_section = section, held_key = key, held_value = value;
  if (encoding_ != ProfileEncoding::EightBit) {
    held_section = in_file[0] = ToProfileText(encoding_, section);
    held_key = in_file[1] = ToProfileText(encoding_, key);
    held_value = in_file[2] = ToProfileText(encoding_, value);
  }
  ++summary_.keys;
  // The comparison has to precede the Set below, or the new value would be compared with itself.
  // The increment comes last in the chain, so it counts only real differences, and the first one
  // supplies the name.
  if (g_watch != nullptr && g_watch->GetMode() == ExportWatch::Mode::Check &&
      existing_ == Existing::Update && document.Get(held_section, held_key) != held_value &&
      summary_.differing++ == 0)
    summary_.first_differing = fmt::format("[{}] {}", section, key);
  if (!document.Set(held_section, held_key, held_value))
    throw UnableToWrite(file_name_, "the file is too large");
}

void ExportFile::WriteString(std::string_view section, std::string_view key,
                             std::string_view value) {
  // A CR or LF would end the key's line inside the value: the value would not read back, and
  // each later update of the key would leave another line behind. They are written as blanks.
  std::string without_breaks;
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    without_breaks.assign(value);
    // Each character is replaced singly, so a CR LF pair becomes two blanks.
    for (char& c : without_breaks)
      if (c == '\r' || c == '\n') c = ' ';
    value = without_breaks;
  }
  Set(section, key, value);
}

void ExportFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  // A 32-bit number takes at most 11 characters, so the conversion cannot run out of room.
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  WriteString(section, key, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void ExportFile::Close() {
  // Without a single write there is no document and the disk is left alone; after a successful
  // write a second call does nothing.
  if (!document_ || written_) return;
  if (g_watch != nullptr && existing_ == Existing::Update) {
    summary_.file_name = file_name_;
    summary_.existed = identity_.exists;
    // Reported before the write, so the watch also hears of a file whose replacement then fails.
    g_watch->Add(summary_);
    if (g_watch->GetMode() == ExportWatch::Mode::Check) return;
  }
  for (int attempt = 0;; ++attempt) {
    try {
      // identity_ says which file the copy was made from. Ordinary failures come back as a text,
      // while a changed file arrives as FileChangedError.
      auto error = platform::ReplaceFile(
          file_name_,
          [&](const platform::ByteSink& sink) {
            return document_->WriteTo(EncodingSink(encoding_, sink));
          },
          access_, identity_);
      if (error) throw UnableToWrite(file_name_, *error);
      written_ = true;
      return;
    } catch (const platform::FileChangedError&) {
      // The file appeared in the meantime and is to be kept, so the new text is dropped without an
      // error.
      if (existing_ == Existing::Keep) return;
      if (attempt == 1) {
        throw UnableToWrite(file_name_,
                            "another program saved the file while it was converted; convert it "
                            "again");
      }
    }
    // Another program saved the file since it was read: the same writes again, on what it saved.
    IniDocument written = std::move(*document_);
    // Document and encoding are both set aside before Read, which overwrites them.
    const ProfileEncoding written_encoding = encoding_;
    Read();
    written.ForEachSetKey(
        [&](std::string_view section, std::string_view key, std::string_view value) {
          // With the encoding unchanged the texts already have the file's form and are set
          // directly. Otherwise they are turned back from the old encoding, and Set converts them
          // to the new one.
          if (written_encoding == encoding_) {
            if (!document_->Set(section, key, value))
              throw UnableToWrite(file_name_, "the file is too large");
          } else {
            Set(FromProfileText(written_encoding, section), FromProfileText(written_encoding, key),
                FromProfileText(written_encoding, value));
          }
        });
  }
}

}  // namespace migratus
