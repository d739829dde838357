// spdlog's compiled part, for the Windows builds (see mingw_fmt.cpp): Debian's libspdlog-dev
// brings the headers and a library for Linux only, and header-only, each source that logs would
// compile spdlog's own code again. With SPDLOG_COMPILED_LIB, the headers declare that code and
// it is compiled here once: the parts pv-finder uses (the logger, the pattern formatter, the
// sinks' base; not the registry of named loggers, nor its default logger's console sink) and the
// instances their templates are used with.
#ifndef SPDLOG_COMPILED_LIB
#error SPDLOG_COMPILED_LIB must be defined
#endif

#include <mutex>

#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>

template class SPDLOG_API spdlog::sinks::base_sink<std::mutex>;
template class SPDLOG_API spdlog::sinks::base_sink<spdlog::details::null_mutex>;
