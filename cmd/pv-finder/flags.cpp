/*
 * Turns a table of options and a list of arguments into values written straight through the
 * pointers the table holds, and builds the texts that go with them. parse walks the arguments
 * once, looks each name up with find and hands its text to setValue, which picks a converter by
 * the kind of pointer. Values are written as parsing goes, so an error in a later argument leaves
 * the earlier options already changed. What parse leaves over can go to leftoverError, while usage
 * reads the current values as the defaults and so belongs before any parse that changes them.
 */
#include "flags.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <variant>

#include <fmt/format.h>

namespace pvf::flags {
namespace {

// The match is exact and case-sensitive, and the first of two rows with the same name wins. The
// pointer returned points into the table, so it lasts as long as the table's storage.
const Option* find(std::span<const Option> table, std::string_view name) {
  for (const Option& option : table) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Accepts just these twelve spellings, so "yes", "tRUE" and the empty text fail. On failure out
// keeps its value, which leaves the option's default in place.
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

// Syntax and range are kept apart because setValue words them differently for the user.
enum class IntegerError { kNone, kSyntax, kRange };

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the underscores of a number stand only between digits, or between a base prefix and
// a digit (Go's rule for base-prefixed literals).
bool underscoresOk(std::string_view text) {
  char last = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  bool hex = false;
  std::size_t i = 0;
  if (text.size() >= 2 && text[0] == '0' &&
      (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1F" passes although its underscore follows no real
    // digit.
    last = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = lower(text[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      last = '0';
    } else if (c == '_') {
      // An underscore needs a digit or prefix just before it: "_1" fails on the start mark and
      // "1__2" on its second underscore. A trailing one, as in "1_", is caught by the final
      // return.
      if (last != '0') return false;
      last = '_';
    } else {
      if (last == '_') return false;
      last = '!';
    }
  }
  return last != '_';
}

// An integer as Go's integer flags read it (strconv.ParseInt with base 0 and 64 bits): an
// optional sign, then decimal, or 0b, 0o or 0x with binary, octal or hexadecimal digits, or a
// leading 0 with octal digits; underscores may separate digits.
IntegerError parseInteger(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return IntegerError::kSyntax;
  // Keeps the base prefix, which text is about to lose, because underscoresOk needs it to judge an
  // underscore right after "0x".
  const std::string_view number = text;
  unsigned base = 10;
  if (text[0] == '0') {
    // A prefix counts only when at least one character follows it. A bare "0x" is therefore read
    // as octal and fails on the "x", while "0" alone leaves no digits after its leading zero and
    // gives 0.
    const char prefix = text.size() >= 3 ? lower(text[1]) : '\0';
    if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
      base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
      text.remove_prefix(2);
    } else {
      base = 8;
      text.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // For base 10 this is 1844674407370955162: ten times that is 18446744073709551620, just past the
  // 64-bit maximum of 18446744073709551615.
  const std::uint64_t cutoff = kMax / base + 1;  // the least value that overflows when scaled
  bool underscores = false;
  std::uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // All letters get a value here, "a" as 10 up to "z" as 35, and the comparison with the base
      // below turns away those that do not belong, such as "g" in hexadecimal or "8" in octal.
      digit = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return IntegerError::kSyntax;
    }
    if (digit >= base) return IntegerError::kSyntax;
    if (value >= cutoff) return IntegerError::kRange;
    value *= base;
    // The scaled value can fit and the digit still overflow: 18446744073709551610 takes a 5 but
    // not a 6. Comparing with kMax - digit avoids a sum that would wrap around.
    if (value > kMax - digit) return IntegerError::kRange;
    value += digit;
  }
  // Checked after the digits, so a number that is both too large and badly underscored is reported
  // as out of range.
  if (underscores && !underscoresOk(number)) return IntegerError::kSyntax;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without one.
  if (negative ? value > kLimit : value >= kLimit) return IntegerError::kRange;
  // Negating while still unsigned lets the lowest value through, since 0 - 2^63 is 2^63 again and
  // converts to the minimum, whereas negating it as a signed number would overflow. This is the
  // one place out is written, so a failure leaves it alone.
  out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return IntegerError::kNone;
}

// Merges several lambdas into one visitor with an overload for each. A new kind of Target without
// a matching lambda fails to compile at the std::visit calls, which shows where support must be
// added.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

bool isBoolean(const Option& option) {
  return std::holds_alternative<bool*>(option.value);
}

// Returns the message for the user, or an empty string on success; parse relies on that, so a
// failure must never give an empty text.
std::string setValue(const Option& option, const std::string& text) {
  return std::visit(Overloaded{
                        [&](std::string* value) {
                          *value = text;
                          return std::string();
                        },
                        [&](std::int64_t* value) {
                          switch (parseInteger(text, *value)) {
                            case IntegerError::kNone:
                              return std::string();
                            case IntegerError::kSyntax:
                              return fmt::format("invalid value \"{}\" for flag -{}: parse error",
                                                 text, option.name);
                            case IntegerError::kRange:
                              return fmt::format(
                                  "invalid value \"{}\" for flag -{}: value out of range", text,
                                  option.name);
                          }
                          // The switch covers each IntegerError, but the language lets an enum
                          // hold other values, so the lambda still needs a return at its end.
                          return std::string();
                        },
                        [&](bool* value) {
                          if (!parseBoolean(text, *value)) {
                            return fmt::format("invalid boolean value \"{}\" for -{}: parse error",
                                               text, option.name);
                          }
                          return std::string();
                        },
                    },
                    option.value);
}

// The type word of the usage text, and the default as it shows there (none when zero).
std::string typeText(const Option& option) {
  return std::visit(Overloaded{[](const std::string*) { return std::string(" string"); },
                               [](const std::int64_t*) { return std::string(" int"); },
                               [](const bool*) { return std::string(); }},
                    option.value);
}

// Reads the value through the pointer at the moment of the call. An empty text, 0 and false add
// nothing to the help line.
std::string defaultText(const Option& option) {
  return std::visit(
      Overloaded{[](const std::string* text) {
                   return text->empty() ? std::string() : fmt::format(" (default \"{}\")", *text);
                 },
                 [](const std::int64_t* value) {
                   return *value == 0 ? std::string() : fmt::format(" (default {})", *value);
                 },
                 [](const bool* value) { return std::string(*value ? " (default true)" : ""); }},
      option.value);
}

// Whether the argument asks for the usage the Windows way: "/?", "/h" or "/help".
bool windowsHelp(std::string_view arg) {
  std::string lowered(arg);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  return lowered == "/?" || lowered == "/h" || lowered == "/help";
}

}  // namespace

Result parse(std::span<const Option> table, std::span<const std::string> args,
             bool slashQuestionHelp) {
  Result result;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Tested only where an option may stand. In "-name /?" the second argument is taken as the
    // value of a text option and never gets here.
    if (slashQuestionHelp && windowsHelp(arg)) {
      result.outcome = Outcome::kHelp;
      return result;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // "-" alone and non-options end the options
    std::string_view body(arg);
    body.remove_prefix(1);
    // One or two dashes mean the same, so "--name" goes on as "name".
    if (body[0] == '-') {
      body.remove_prefix(1);
      if (body.empty()) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    // Catches "---name" and "-=value", which have no usable name. The body is not empty here: a
    // single dash needed a second character above, and "--" has already left the loop.
    if (body[0] == '-' || body[0] == '=') {
      result.outcome = Outcome::kError;
      result.message = fmt::format("bad flag syntax: {}", arg);
      return result;
    }
    const std::size_t equals = body.find('=');
    // Without an equals sign the position is npos, and substr then gives the whole body.
    const std::string_view name = body.substr(0, equals);
    const Option* option = find(table, name);
    if (option == nullptr) {
      // Looked at after the table, so a program can define its own "h" or "help" option.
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
      // Cuts at the first equals sign, so "-filter=a=b" gives "a=b", and "-name=" gives an empty
      // value, which a text option accepts and an integer or boolean refuses.
      value = std::string(body.substr(equals + 1));
    } else if (isBoolean(*option)) {
      // A boolean does not take the next argument: "-v false" sets v to true, and "false" then
      // ends the options and is left over.
      value = "true";
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, even "-x" or "--", and moves the index
      // past it so that the loop does not read it as an option.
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
  // Filled on success only; the help and error returns leave it empty.
  result.remaining.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string leftoverError(std::span<const Option> table, std::span<const std::string> remaining) {
  if (remaining.empty()) return {};
  const std::string& first = remaining.front();
  if (first.size() > 1 && first[0] == '/') {
    const std::string_view body = std::string_view(first).substr(1);
    // Cuts off a "=value" part, so "/open=5" is looked up as "open". A path such as "/tmp/x"
    // matches no option and gets the general message below.
    if (const Option* option = find(table, body.substr(0, body.find('='))); option != nullptr) {
      return fmt::format("unexpected argument \"{}\": options start with \"-\" (-{})", first,
                         option->name);
    }
  }
  return fmt::format("unexpected argument \"{}\": only options are understood", first);
}

std::string usage(std::string_view program, std::span<const Option> table,
                  std::string_view epilogue) {
  // Sorts pointers because the table is read-only and its order belongs to the caller.
  std::vector<const Option*> sorted;
  for (const Option& option : table) {
    sorted.push_back(&option);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string text = fmt::format("Usage of {}:\n", program);
  for (const Option* option : sorted) {
    // The name and type share the first line, and the help text follows on a line of its own,
    // indented by four spaces and a tab.
    text += fmt::format("  -{}{}\n    \t{}{}\n", option->name, typeText(*option), option->help,
                        defaultText(*option));
  }
  text += epilogue;
  return text;
}

std::string programName(std::string_view path) {
#ifdef _WIN32
  constexpr std::string_view kSeparators = "/\\";
  constexpr std::string_view kSuffix = ".exe";
#else
  constexpr std::string_view kSeparators = "/";
  constexpr std::string_view kSuffix;
#endif
  // A path that ends in a separator leaves an empty name.
  if (const auto separator = path.find_last_of(kSeparators); separator != std::string_view::npos) {
    path.remove_prefix(separator + 1);
  }
  // The strict comparison keeps a file named just ".exe" from losing its whole name. With an empty
  // suffix the block is skipped.
  if (!kSuffix.empty() && path.size() > kSuffix.size()) {
    const std::string_view tail = path.substr(path.size() - kSuffix.size());
    const bool same = std::equal(tail.begin(), tail.end(), kSuffix.begin(), [](char a, char b) {
      // The cast is needed because std::tolower is undefined for negative char values. Only the
      // path's side is lowered, so kSuffix must be written in lowercase.
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (same) path.remove_suffix(kSuffix.size());
  }
  return std::string(path);
}

}  // namespace pvf::flags
