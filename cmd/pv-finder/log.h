// The finder's log: one line per message on standard error, each prefixed with the local date
// and time ("2026/12/16 03:04:05 "). Lines written from different threads never mix.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>

namespace pvf::logging {

// Sends the log to the given sink instead of standard error (tests capture lines this way).
void useSink(std::shared_ptr<spdlog::sinks::sink> sink);

// Writes one line. A single trailing line break is dropped, since every line gets one anyway.
void line(std::string text);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// Writes the lines one after another, with no line of another thread between them.
void lines(std::vector<std::string> texts);

// Writes out anything still buffered; called before the process ends abruptly.
void flush();

}  // namespace pvf::logging
