#include "log.h"

#include <mutex>

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace pvf::logging {
namespace {

constexpr const char* kPattern = "%Y/%m/%d %H:%M:%S %v";
// Lines end in a line feed on every system, Windows included (where spdlog would end them in
// CR LF), as the log lines of console tools there commonly do; scripts reading the log need no
// CR handling.
constexpr const char* kLineEnd = "\n";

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
  if (!logger) logger = makeLogger(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  return logger;
}

}  // namespace

void useSink(std::shared_ptr<spdlog::sinks::sink> sink) {
  std::lock_guard lock(loggerMutex());
  loggerSlot() = makeLogger(std::move(sink));
}

void line(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  current()->info(text);
}

void flush() {
  current()->flush();
}

}  // namespace pvf::logging
