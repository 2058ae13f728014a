// A thread's line run: its lines are held and told together, in order, at the outermost end
// or at the bound; lines of a thread without a run, of another thread, and those that the
// sink reports while it is told, go at once.
#include "ctrl/line_runs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/recording_reporter.h"

namespace {

// Records each ReportLines call as one told run.
class CRunSink final : public IReporter {
 public:
  void Report(const char* text, int pane) override { runs.push_back({{text, pane}}); }
  void ReportLines(const ReportedLine* lines, std::size_t count) override {
    std::vector<ReportLine> run;
    for (std::size_t i = 0; i < count; ++i) run.push_back({lines[i].text, lines[i].pane});
    runs.push_back(run);
    if (onTell) onTell();
  }
  std::vector<std::vector<ReportLine>> runs;
  std::function<void()> onTell;
};

TEST(LineRunsTest, HeldUntilTheOutermostEndInOrder) {
  CRunSink sink;
  CLineRuns runs(sink);
  EXPECT_FALSE(runs.Hold("no run", kStatusPane));
  runs.Begin();
  EXPECT_TRUE(runs.Hold("one", kStatusPane));
  runs.Begin();
  EXPECT_TRUE(runs.Hold("two", kErrorPane));
  runs.End();
  EXPECT_TRUE(sink.runs.empty());
  EXPECT_TRUE(runs.Hold("three", kStatusPane));
  runs.End();
  ASSERT_EQ(sink.runs.size(), 1u);
  EXPECT_EQ(sink.runs[0], (std::vector<ReportLine>{Status("one"), Error("two"), Status("three")}));
  EXPECT_FALSE(runs.Hold("after", kStatusPane));
  runs.End();  // an end without a run changes nothing
  EXPECT_EQ(sink.runs.size(), 1u);
}

TEST(LineRunsTest, BoundsTellWhatIsHeldAndTheRunGoesOn) {
  struct BoundCase {
    const char* name;
    std::size_t lineSize;
    std::size_t lines;
    std::vector<std::size_t> expectedRuns;  // the size of each told run
  };
  const std::size_t big = CLineRuns::kMostHeldBytes / 3;
  const BoundCase cases[] = {
      {"ByCount", 10, CLineRuns::kMostHeldLines + 5, {CLineRuns::kMostHeldLines, 5}},
      {"ExactlyTheCount", 10, CLineRuns::kMostHeldLines, {CLineRuns::kMostHeldLines}},
      {"ByBytes", big, 4, {2, 2}},
      {"OneLineAboveTheBytes", CLineRuns::kMostHeldBytes * 2, 2, {1, 1}},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRunSink sink;
    CLineRuns runs(sink);
    runs.Begin();
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < c.lines; ++i) {
      texts.push_back(std::to_string(i) + std::string(c.lineSize, 'x'));
      ASSERT_TRUE(runs.Hold(texts.back().c_str(), kStatusPane));
    }
    runs.End();
    ASSERT_EQ(sink.runs.size(), c.expectedRuns.size());
    std::size_t next = 0;
    for (std::size_t r = 0; r < sink.runs.size(); ++r) {
      ASSERT_EQ(sink.runs[r].size(), c.expectedRuns[r]);
      for (const ReportLine& line : sink.runs[r]) EXPECT_EQ(line.text, texts[next++]);
    }
  }
}

TEST(LineRunsTest, ALineReportedWhileTellingGoesAtOnce) {
  CRunSink sink;
  CLineRuns runs(sink);
  bool heldWhileTelling = true;
  bool told = false;
  sink.onTell = [&] {
    if (std::exchange(told, true)) return;
    heldWhileTelling = runs.Hold("from the sink", kErrorPane);
  };
  runs.Begin();
  ASSERT_TRUE(runs.Hold("line", kStatusPane));
  runs.End();
  EXPECT_FALSE(heldWhileTelling);
  EXPECT_EQ(sink.runs.size(), 1u);
}

TEST(LineRunsTest, EachThreadHasItsOwnRun) {
  CRunSink sink;
  CLineRuns runs(sink);
  CLineRuns other(sink);
  runs.Begin();
  bool heldElsewhere = true;
  std::thread([&] { heldElsewhere = runs.Hold("other thread", kStatusPane); }).join();
  EXPECT_FALSE(heldElsewhere);
  // A second object's run does not take this thread's lines, nor start while this one is open.
  other.Begin();
  EXPECT_FALSE(other.Hold("other object", kStatusPane));
  other.End();
  EXPECT_TRUE(runs.Hold("mine", kStatusPane));
  runs.End();
  ASSERT_EQ(sink.runs.size(), 1u);
  EXPECT_EQ(sink.runs[0], std::vector<ReportLine>{Status("mine")});
}

}  // namespace
