#include "flags.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace pvf::flags {
namespace {

const Option* find(std::span<const Option> table, std::string_view name) {
  for (const Option& option : table) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool parseBoolean(std::string_view text, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    out = false;
    return true;
  }
  return false;
}

// Decimal, or with a 0x, 0 (octal) or 0b prefix; an optional sign.
bool parseInteger(const std::string& text, std::int64_t& out) {
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos) return false;
  std::string digits = text;
  int base = 0;
  bool negative = false;
  std::size_t start = 0;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    start = 1;
  }
  if (digits.compare(start, 2, "0b") == 0 || digits.compare(start, 2, "0B") == 0) {
    base = 2;
    start += 2;
  }
  std::string body = digits.substr(start);
  if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(body.c_str(), &end, base);
  if (errno != 0 || end == body.c_str() || *end != '\0') return false;
  out = negative ? -value : value;
  return true;
}

std::string setValue(const Option& option, const std::string& text) {
  switch (option.kind) {
    case Kind::kText:
      *static_cast<std::string*>(option.value) = text;
      return {};
    case Kind::kInteger:
      if (!parseInteger(text, *static_cast<std::int64_t*>(option.value))) {
        return fmt::format("invalid value \"{}\" for flag -{}: parse error", text, option.name);
      }
      return {};
    case Kind::kBoolean:
      if (!parseBoolean(text, *static_cast<bool*>(option.value))) {
        return fmt::format("invalid boolean value \"{}\" for -{}: parse error", text, option.name);
      }
      return {};
  }
  return {};
}

std::string defaultText(const Option& option) {
  switch (option.kind) {
    case Kind::kText: {
      const auto& text = *static_cast<const std::string*>(option.value);
      return text.empty() ? std::string() : fmt::format(" (default \"{}\")", text);
    }
    case Kind::kInteger: {
      const auto value = *static_cast<const std::int64_t*>(option.value);
      return value == 0 ? std::string() : fmt::format(" (default {})", value);
    }
    case Kind::kBoolean:
      return *static_cast<const bool*>(option.value) ? " (default true)" : "";
  }
  return {};
}

}  // namespace

Result parse(std::span<const Option> table, std::span<const std::string> args) {
  Result result;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone and non-options end the options
    std::string_view body(arg);
    body.remove_prefix(1);
    if (body[0] == '-') {
      body.remove_prefix(1);
      if (body.empty()) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    if (body[0] == '-' || body[0] == '=') {
      result.outcome = Outcome::kError;
      result.message = fmt::format("bad flag syntax: {}", arg);
      return result;
    }
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const Option* option = find(table, name);
    if (option == nullptr) {
      if (name == "h" || name == "help") {
        result.outcome = Outcome::kHelp;
        return result;
      }
      result.outcome = Outcome::kError;
      result.message = fmt::format("flag provided but not defined: -{}", name);
      return result;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      value = std::string(body.substr(equals + 1));
    } else if (option->kind == Kind::kBoolean) {
      value = "true";
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      result.outcome = Outcome::kError;
      result.message = fmt::format("flag needs an argument: -{}", name);
      return result;
    }
    if (std::string error = setValue(*option, value); !error.empty()) {
      result.outcome = Outcome::kError;
      result.message = std::move(error);
      return result;
    }
  }
  result.remaining.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string usage(std::string_view program, std::span<const Option> table,
                  std::string_view epilogue) {
  std::vector<const Option*> sorted;
  for (const Option& option : table) {
    sorted.push_back(&option);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string text = fmt::format("Usage of {}:\n", program);
  for (const Option* option : sorted) {
    const char* type = option->kind == Kind::kText      ? " string"
                       : option->kind == Kind::kInteger ? " int"
                                                        : "";
    text += fmt::format("  -{}{}\n    \t{}{}\n", option->name, type, option->help,
                        defaultText(*option));
  }
  text += epilogue;
  return text;
}

}  // namespace pvf::flags
