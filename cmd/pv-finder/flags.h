// Command-line options in the single-dash long-name style: "-name value", "-name=value",
// "--name value"; a boolean is set by "-name" alone or "-name=true|false". Parsing stops at
// the first argument that is not an option, or after "--".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pvf::flags {

// Where an option's value is held; its type is the option's kind (text, integer, boolean).
using Target = std::variant<std::string*, std::int64_t*, bool*>;

// One row of an option table: the option's name, where its value is held, its help text.
// The value's initial content is its default.
struct Option {
  std::string_view name;
  Target value;
  std::string_view help;
};

enum class Outcome { kParsed, kHelp, kError };

struct Result {
  Outcome outcome = Outcome::kParsed;
  std::string message;                 // the error, for kError
  std::vector<std::string> remaining;  // arguments after the options
};

// Whether "/?" asks for the usage, as it does of every Windows program ("/h" and "/help" too).
#ifdef _WIN32
inline constexpr bool kSlashQuestionHelp = true;
#else
inline constexpr bool kSlashQuestionHelp = false;
#endif

// Parses args (without the program name) into the table's values. With slashQuestionHelp, an
// option argument "/?", "/h" or "/help" (in any letter case) asks for the usage as "-h" does.
Result parse(std::span<const Option> table, std::span<const std::string> args,
             bool slashQuestionHelp = kSlashQuestionHelp);

// Why a program that takes options only refuses the arguments parsing left over; empty when
// there are none. Names the first of them, and for a Windows-style "/name" of one of the
// table's options the option's own spelling: unexpected argument "/open": options start
// with "-" (-open).
std::string leftoverError(std::span<const Option> table, std::span<const std::string> remaining);

// The usage text: one entry per option in name order, each with its help text and default
// (defaults are the values the table holds when this is called), then the epilogue.
std::string usage(std::string_view program, std::span<const Option> table,
                  std::string_view epilogue);

// The program's name as the usage text shows it: the last part of the path it was started
// by; on Windows, where a backslash separates folders as well, without ".exe" in any case.
std::string programName(std::string_view path);

}  // namespace pvf::flags
