// An ID line is exactly what snprintf makes of its format and the ID, cut at 199 characters:
// for every format of the catalogue and for the formats around the one-%X shape.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/recording_reporter.h"
#include "wire/message_catalog.h"
#include "xlate/log_line.h"

namespace {

std::string Expected(const char* format, unsigned int id) {
  char text[kReportTextSize];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, id);
#pragma GCC diagnostic pop
  return text;
}

std::string Reported(const char* format, unsigned int id, int pane = kStatusPane) {
  CRecordingReporter reporter;
  xlate::ReportIdLine(reporter, pane, format, id);
  const std::vector<ReportLine> lines = reporter.Lines();
  EXPECT_EQ(lines.size(), 1u);
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0].pane, pane);
  return lines[0].text;
}

constexpr unsigned int kIds[] = {0x0, 0x9, 0xA, 0x6123, 0x8117, 0xFFFF, 0x10000, 0xFFFFFFFF};

TEST(LogLineTest, EveryCatalogueFormatGivesWhatSnprintfGives) {
  std::size_t formats = 0;
  for (const MessageCatalogEntry& entry : kMessageCatalog) {
    if (entry.logText == nullptr) continue;
    ++formats;
    for (unsigned int id : kIds) {
      EXPECT_EQ(Reported(entry.logText, id), Expected(entry.logText, id)) << entry.logText << " with " << id;
    }
  }
  EXPECT_GT(formats, 0u);
}

TEST(LogLineTest, FormatsAroundTheCatalogueShapeGiveWhatSnprintfGives) {
  const std::string longText(250, 'a');
  const std::string text198(198, 'b');
  const std::string text197(197, 'c');
  const std::vector<std::string> formats = {
      "%X",
      "(%X)",
      "",
      "no conversion",
      "100%% of %X",      // a second '%': snprintf's own work
      "%%X",
      "%d and more",
      "%x lower",
      "%04X padded",
      longText + "%X",    // cut in the text before the ID
      "%X" + longText,    // cut in the text after it
      text198 + "%X",     // room for one digit of the ID
      text197 + "%X!",    // room for two characters
  };
  for (const std::string& format : formats) {
    for (unsigned int id : kIds) {
      EXPECT_EQ(Reported(format.c_str(), id), Expected(format.c_str(), id)) << '"' << format << "\" with " << id;
    }
  }
  EXPECT_EQ(Reported("(%X)", 0x6123, kErrorPane), "(6123)");
}

}  // namespace
