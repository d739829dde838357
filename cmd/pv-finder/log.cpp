#include "log.h"

#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#ifdef _WIN32
#include <spdlog/sinks/base_sink.h>

#include "platform/windows_support.h"
#endif

namespace pvf::logging {
namespace {

constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %v";
// Lines end in a line feed on every system, Windows included (where spdlog would end them in
// CR LF), as the log lines of console tools there commonly do; scripts reading the log need no
// CR handling.
constexpr const char* kLineEnd = "\n";

#ifdef _WIN32
// Standard error on Windows: a console gets each line as UTF-16 (WriteConsoleW), so that names
// beyond ASCII (an interface's friendly name, a device's) show right whatever the console's
// code page; a file or pipe gets the UTF-8 bytes as they are.
class StderrSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0, written = 0;
    if (::GetConsoleMode(handle, &mode)) {
      const std::wstring wide =
          migratus::platform::windows::Wide(std::string_view(formatted.data(), formatted.size()));
      ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      ::WriteFile(handle, formatted.data(), static_cast<DWORD>(formatted.size()), &written,
                  nullptr);
    }
  }
  void flush_() override {}
};
#else
using StderrSink = spdlog::sinks::stderr_sink_mt;
#endif

std::mutex& loggerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<spdlog::logger>& loggerSlot() {
  static std::shared_ptr<spdlog::logger> logger;
  return logger;
}

std::shared_ptr<spdlog::logger> makeLogger(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto logger = std::make_shared<spdlog::logger>("pv-finder", std::move(sink));
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kPattern, spdlog::pattern_time_type::local, kLineEnd));
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  return logger;
}

std::shared_ptr<spdlog::logger> current() {
  std::lock_guard lock(loggerMutex());
  auto& logger = loggerSlot();
  if (!logger) logger = makeLogger(std::make_shared<StderrSink>());
  return logger;
}

// Held while a line or a block of lines is written.
std::mutex& writeMutex() {
  static std::mutex mutex;
  return mutex;
}

void write(const std::shared_ptr<spdlog::logger>& logger, std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  logger->info(text);
}

}  // namespace

void useSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  std::lock_guard lock(loggerMutex());
  loggerSlot() = makeLogger(std::move(sink));
}

void line(std::string text) {
  const auto logger = current();
  std::lock_guard lock(writeMutex());
  write(logger, std::move(text));
}

void lines(std::vector<std::string> texts) {
  const auto logger = current();
  std::lock_guard lock(writeMutex());
  for (std::string& text : texts) {
    write(logger, std::move(text));
  }
}

void flush() {
  current()->flush();
}

}  // namespace pvf::logging
