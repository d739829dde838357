// migratus-cli: converts the desktop suite's settings and schedule files into export files from
// the command line, by the same run as the window.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/cli/file_patterns.h"
#include "converter/core/conversion_run.h"
#include "converter/core/run_report.h"
#include "converter/core/value_text.h"
#include "platform/command_line.h"
#include "platform/quoted_name.h"

namespace {

using migratus::platform::QuotedFileName;

enum ExitCode { kSuccess = 0, kFailure = 1, kUsage = 2, kInterrupted = 130 };

constexpr std::string_view kUsageRest =
    "upload; each export file is written beside its input, named as the input with \".ini\"\n"
    "appended. Other files are skipped. A FOLDER stands for the files of those kinds in it\n"
    "and its subfolders, folder by folder in name order (hidden files and folders and links\n"
    "to folders left out); the run then ends with a line of counts.\n"
#ifdef _WIN32
    "A FILE with * or ? outside double quotes is a pattern: it stands for the files it matches,\n"
    "sorted by name; a pattern that matches no file is a usage error.\n"
#endif
    "\n"
    "Options:\n"
    "  --decimal-separator C  decimal separator of numbers (default: the locale's)\n"
    "  --date-separator C     date separator (default: the locale's)\n"
    "  --time-separator C     time separator of hh:mm times (default: the locale's)\n"
    "  --keep-going           after a file fails, go on with the next; the failures are\n"
    "                         listed again at the end\n"
    "  --check                write nothing: say of each file whether its export file is up\n"
    "                         to date, missing, or differs from what a conversion would write\n"
    "  --report FILE          write a table of every file's outcome to FILE, for a\n"
    "                         spreadsheet (tab-separated UTF-16 text)\n"
    "  -h, --help             show this help and exit\n"
    "  --version              show the version and exit\n"
    "\n"
    "Ctrl+C (SIGINT) lets the file in hand finish and stops there; a second one ends the\n"
    "program at once (SIGTERM and SIGHUP too), except that an export file being updated in\n"
    "place (one with further hard links, or another user's) is finished first. Only a kill\n"
    "that cannot be held off leaves such a file part-written, beside a rollback record of its\n"
    "old content (FILE.ini~) that the next run puts back.\n"
    "\n"
    "Exit status: 0 when every recognised file was converted (with --check: every export file\n"
    "is up to date), 1 when a conversion failed (the files after it are left alone, unless\n"
    "--keep-going), an export file is missing or differs, the report or standard output\n"
    "could not be written, 2 on a usage error, 130 when stopped by Ctrl+C.\n";

// The extensions of the input kinds of one content, in table order: ".fgs, .vts".
std::string ExtensionsOf(migratus::InputKind::Content content) {
  std::string list;
  for (const migratus::InputKind& kind : migratus::InputKinds())
    if (kind.content == content) {
      if (!list.empty()) list += ", ";
      list += kind.extension;
    }
  return list;
}

// The usage text's first lines name the input kinds.
std::string UsageText() {
  using Content = migratus::InputKind::Content;
  return fmt::format(
             "Usage: migratus-cli [OPTION]... FILE|FOLDER...\n"
             "Converts settings ({}) and schedule ({}) files into export files for\n",
             ExtensionsOf(Content::Settings), ExtensionsOf(Content::Schedule)) +
         std::string(kUsageRest);
}

struct SeparatorOption {
  std::string_view name;
  char migratus::platform::RegionalSeparators::*field;
};
constexpr SeparatorOption kSeparatorOptions[] = {
    {"--decimal-separator", &migratus::platform::RegionalSeparators::decimal},
    {"--date-separator", &migratus::platform::RegionalSeparators::date},
    {"--time-separator", &migratus::platform::RegionalSeparators::time},
};

// How a control byte is written in a message, so that one message stays one line; see
// Escaped().
struct ByteEscape {
  char byte;
  std::string_view text;
};
constexpr ByteEscape kByteEscapes[] = {
    {'\n', "\\n"},
    {'\r', "\\r"},
    {'\t', "\\t"},
};

// A message as it is printed. The file names in it are already quoted (QuotedFileName); any
// control byte that other text brought in (below 0x20, and 0x7F) is written "\n", "\r", "\t"
// or "\xHH" with two lowercase hexadecimal digits; every other byte, UTF-8 included, as it is.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto* named = std::find_if(std::begin(kByteEscapes), std::end(kByteEscapes),
                                     [c](const ByteEscape& e) { return e.byte == c; });
    const auto byte = static_cast<unsigned char>(c);
    if (named != std::end(kByteEscapes)) {
      out += named->text;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// The first failed write to standard output (a full disk, a closed stream), as errno has it.
int g_output_error = 0;

// Writes our own output. A failed write never ends the program: one to standard output is
// reported once the run is over (Finish); one to standard error has nowhere to be reported.
void Print(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  if (stream == stdout && !written && g_output_error == 0) g_output_error = errno ? errno : EIO;
}

void FlushOutput() {
  if (std::fflush(stdout) != 0 && g_output_error == 0) g_output_error = errno ? errno : EIO;
}

// The exit status `status`, or 1 when standard output could not be written.
int Finish(int status) {
  FlushOutput();
  if (g_output_error == 0) return status;
  Print(stderr, fmt::format("migratus-cli: cannot write to standard output: {}\n",
                            std::strerror(g_output_error)));
  return status == kSuccess ? kFailure : status;
}

int UsageError(const std::string& message) {
  Print(stderr, fmt::format("migratus-cli: {}\nTry 'migratus-cli --help' for more information.\n",
                            Escaped(message)));
  return kUsage;
}

// Whether a character can separate the parts of numbers, dates and times in an export file: it
// must not be taken for a digit or a sign of the number, nor for the INI syntax ("=", "[", "]",
// ";"), and must be visible: a blank or a control character would be lost or break the line.
bool UsableSeparator(char c) {
  constexpr std::string_view kRefused = "+-=[];";
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F && !(c >= '0' && c <= '9') &&
         kRefused.find(c) == std::string_view::npos;
}

// Set by the first SIGINT: the run stops after the file in hand. The handler resets itself, so
// a second SIGINT ends the program at once. A write the signal comes in (to a pipe that its
// reader is slow to empty, say) goes on afterwards instead of failing.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
}

void StopOnInterrupt() {
#ifdef _WIN32
  // The C runtime's Ctrl+C handler: reset to the default before it runs, as SA_RESETHAND does.
  std::signal(SIGINT, OnInterrupt);
#else
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
#endif
}

// The files a pattern matches. Only a Windows program expands patterns itself; elsewhere the
// shell has, and no argument is one.
std::vector<std::string> FilesMatching([[maybe_unused]] const std::string& pattern) {
#ifdef _WIN32
  return migratus::platform::FilesMatching(pattern);
#else
  return {};
#endif
}

class CliObserver : public migratus::RunObserver {
 public:
  bool StopRequested() override { return g_interrupted != 0; }
  void FileDone(int, const std::string& path, const migratus::FileOutcome& outcome) override {
    using Status = migratus::FileOutcome::Status;
    rows.push_back({path, outcome});
    const std::string files =
        fmt::format("{} -> {}", QuotedFileName(path), QuotedFileName(outcome.export_path));
    switch (outcome.status) {
      case Status::Converted:
        Print(stdout, fmt::format("converted: {}\n", files));
        break;
      case Status::NothingWritten:
        Print(stdout, fmt::format("nothing to export: {}{}\n", QuotedFileName(path),
                                  migratus::kNothingToExportReason));
        break;
      case Status::Skipped:
        Print(stdout,
              fmt::format("skipped: {}{}\n", QuotedFileName(path), migratus::SkippedReason()));
        break;
      case Status::Failed:
        FlushOutput();
        Print(stderr, fmt::format("migratus-cli: {}\n", Escaped(outcome.failure)));
        break;
      case Status::UpToDate:
        Print(stdout, fmt::format("up to date: {}\n", files));
        break;
      case Status::ExportMissing:
        Print(stdout, fmt::format("missing: {} (no export file)\n", files));
        break;
      case Status::ExportDiffers:
        Print(stdout,
              fmt::format("differs: {} ({} keys differ, the first {})\n", files,
                          outcome.summary.differing, Escaped(outcome.summary.first_differing)));
        break;
    }
    FlushOutput();
  }
  void Warning(const std::string& message) override {
    Print(stderr, fmt::format("migratus-cli: warning: {}\n", Escaped(message)));
  }

  std::vector<migratus::ReportRow> rows;  // for --report
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<migratus::platform::CommandLineArgument> args =
      migratus::platform::ProgramArguments(argc, argv);
  std::vector<migratus::platform::CommandLineArgument> file_args;
  std::optional<migratus::platform::RegionalSeparators> separators;
  migratus::RunOptions run_options;
  std::optional<std::string> report;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i].text;
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      file_args.push_back(args[i]);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      Print(stdout, UsageText());
      return Finish(kSuccess);
    }
    if (arg == "--keep-going") {
      run_options.keep_going = true;
      continue;
    }
    if (arg == "--check") {
      run_options.check = true;
      continue;
    }
    constexpr std::string_view kReport = "--report", kReportIs = "--report=";
    if (arg == kReport || arg.starts_with(kReportIs)) {
      if (arg == kReport && i + 1 == args.size())
        return UsageError("option '--report' needs a file name");
      report = arg == kReport ? args[++i].text : std::string(arg.substr(kReportIs.size()));
      if (report->empty()) return UsageError("option '--report' needs a file name");
      continue;
    }
    if (arg == "--version") {
      Print(stdout, fmt::format("migratus-cli {}\n", MIGRATUS_VERSION));
      return Finish(kSuccess);
    }
    const SeparatorOption* option = nullptr;
    std::optional<std::string_view> value;
    for (const auto& candidate : kSeparatorOptions) {
      if (arg == candidate.name) {
        option = &candidate;
        if (i + 1 < args.size()) value = args[++i].text;
      } else if (arg.starts_with(candidate.name) && arg.size() > candidate.name.size() &&
                 arg[candidate.name.size()] == '=') {
        option = &candidate;
        value = arg.substr(candidate.name.size() + 1);
      }
    }
    if (option == nullptr) return UsageError(fmt::format("unknown option '{}'", arg));
    if (!value) return UsageError(fmt::format("option '{}' needs a value", option->name));
    if (value->size() != 1 || static_cast<unsigned char>((*value)[0]) >= 0x80)
      return UsageError(
          fmt::format("option '{}' takes one ASCII character, not '{}'", option->name, *value));
    if (!UsableSeparator((*value)[0]))
      return UsageError(fmt::format(
          "option '{}' cannot be '{}': a separator may not be a digit, a sign, '=', '[', ']', "
          "';', a blank or a control character",
          option->name, *value));
    if (!separators) separators = migratus::FormatSettings();
    (*separators).*(option->field) = (*value)[0];
  }
  if (file_args.empty()) return UsageError("no input file");
  // On Windows, the patterns among the files (never an option or its value).
  std::vector<std::string> files;
  try {
    files = migratus::cli::ExpandPatterns(file_args, FilesMatching);
  } catch (const migratus::Error& error) {
    return UsageError(error.detail().empty() ? error.what()
                                             : fmt::format("{}: {}", error.what(), error.detail()));
  }
  if (separators) migratus::SetFormatSettings(*separators);

  StopOnInterrupt();
  CliObserver observer;
  auto result =
      migratus::RunConversion([&] { return std::optional(files); }, observer, run_options);
  using Status = migratus::RunResult::Status;
  const bool failed = result.status == Status::Failed;
  // The failure, or the interrupt, and then the files the run left alone. Failures the run went
  // on after were told as they came, and are listed again.
  if (failed && result.failures.empty())
    Print(stderr, fmt::format("migratus-cli: {}\n", Escaped(migratus::FailureText(result))));
  if (result.status == Status::Stopped) Print(stderr, "migratus-cli: interrupted\n");
  for (const std::string& file : result.not_processed)
    Print(stderr, fmt::format("not converted: {}\n", QuotedFileName(file)));
  if (!result.failures.empty()) {
    Print(stderr, fmt::format("migratus-cli: {} of the files failed:\n", result.failures.size()));
    for (const auto& [path, text] : result.failures)
      Print(stderr, fmt::format("failed: {}\n", Escaped(text)));
  }
  if (result.folders) {
    FlushOutput();
    Print(stdout, migratus::CountsLine(result) + "\n");
  }
  bool report_failed = false;
  if (report) {
    for (const std::string& file : result.not_processed)
      observer.rows.push_back({.input = file, .outcome = {}, .processed = false});
    try {
      migratus::WriteReport(*report, observer.rows);
    } catch (const migratus::Error& error) {
      report_failed = true;
      Print(stderr,
            fmt::format("migratus-cli: {}{}\n", Escaped(error.what()),
                        error.detail().empty() ? "" : " (" + Escaped(error.detail()) + ")"));
    }
  }
  if (result.status == Status::Stopped) return Finish(kInterrupted);
  const bool checks_failed = result.missing + result.differing > 0;  // --check
  return Finish(failed || report_failed || checks_failed ? kFailure : kSuccess);
}
