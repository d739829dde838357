#include "converter/core/run_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/core/test_util.h"
#include "platform/text_encoding.h"

namespace migratus {
namespace {

FileOutcome Outcome(FileOutcome::Status status, int keys = 0, std::string failure = {}) {
  FileOutcome outcome;
  outcome.status = status;
  outcome.summary.keys = keys;
  outcome.failure = std::move(failure);
  return outcome;
}

// A controller's files side by side where its first file stands, each flagged by what the
// controller has; a row per file of any other kind; a name a spreadsheet would take for a formula
// kept as text. The golden file is the report's text in UTF-8.
TEST(RunReport, GoldenTable) {
  using Status = FileOutcome::Status;
  FileOutcome differs = Outcome(Status::ExportDiffers, 278);
  differs.summary.differing = 2;
  differs.summary.first_differing = "[Climate] RHTarget";
  const std::vector<ReportRow> rows = {
      {"/grow/Tank A.fgs", Outcome(Status::Converted, 205)},
      {"/grow/notes.txt", Outcome(Status::Skipped)},
      {"/grow/Room 1.vta", Outcome(Status::NothingWritten)},
      {"/grow/Tank A.fgd", Outcome(Status::Failed, 0, "Cannot open /grow/Tank A.fgd: gone")},
      {"/grow/Room 2.vts", differs},
      {"=HYPERLINK(1).vts", {}, false},
  };
  const std::string golden = testing::Golden("report.tsv");
  EXPECT_EQ(ReportText(rows), "\xFF\xFE" + platform::Utf8ToUtf16Le(golden)) << golden;
}

}  // namespace
}  // namespace migratus
