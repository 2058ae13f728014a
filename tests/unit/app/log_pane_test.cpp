// The pane model: line format, numbering, the emptying points, and many threads at once,
// with the standard-output copy written to a real file.
#include "app/log_pane.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/stdout_line_writer.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::StartsWith;


// A temporary file that collects the standard-output copy.
class OutputFile {
 public:
  OutputFile() : m_file(std::tmpfile()) {}
  ~OutputFile() {
    if (m_file) std::fclose(m_file);
  }
  // The descriptor shares its file offset with the stream that Lines() rewinds and reads, so flush
  // the writer before reading and write nothing more afterwards.
  int fd() const { return fileno(m_file); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::rewind(m_file);
    std::string line;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(m_file)) != EOF;) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    // Only a line feed completes a line; a rest without one fails the test and is left out of the
    // result.
    EXPECT_TRUE(line.empty()) << "output ends inside a line: " << line;
    return lines;
  }

 private:
  std::FILE* m_file;
};

struct LineCase {
  const char* name;
  const char* text;
  const char* paneText;
  const char* output;
};

// The pane ends every line with "\r\n" of its own, so a text that brings its own line end shows
// two there, while the output copy drops the text's. A null text counts as an empty one and still
// takes a number.
const LineCase kLineCases[] = {
    {"Plain", "Successfully created Tavelo Proxy Message Router Handler",
     "1. Successfully created Tavelo Proxy Message Router Handler\r\n",
     "status: 1. Successfully created Tavelo Proxy Message Router Handler"},
    {"Empty", "", "1. \r\n", "status: 1. "},
    {"Null", nullptr, "1. \r\n", "status: 1. "},
    {"FormatCharactersStay", "%s and %d and %n", "1. %s and %d and %n\r\n", "status: 1. %s and %d and %n"},
    {"OwnLineEndKeptInPane", "closed\r\n", "1. closed\r\n\r\n", "status: 1. closed"},
};

class LogPaneLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogPaneLineTest, FirstLineOfAPane) {
  const LineCase& c = GetParam();
  OutputFile out;
  // The pane keeps using the writer, and the writer the file's descriptor, so they are declared in
  // this order and destroyed in reverse.
  CStdoutLineWriter writer(out.fd());
  CLogPane pane("status", LinePriority::kInfo, &writer);
  pane.Append(c.text);
  EXPECT_EQ(pane.Text(), c.paneText);
  EXPECT_EQ(pane.NextLineNumber(), 2);
  ASSERT_TRUE(writer.Flush(kDeadline));
  EXPECT_THAT(out.Lines(), ::testing::ElementsAre(c.output));
}

INSTANTIATE_TEST_SUITE_P(Lines, LogPaneLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Numbered(int n) { return "line " + std::to_string(n); }

struct EmptyingCase {
  const char* name;
  int lines;           // lines written, numbered from 1
  std::string first;   // how the pane's text begins
  std::string last;    // how it ends
};

const EmptyingCase kEmptyingCases[] = {
    {"FirstFiveHundredAndOneStandTogether", 501, "1. line 1\r\n2. line 2\r\n", "501. line 501\r\n"},
    {"LineFiveHundredAndTwoEmptiesFirst", 502, " 502. line 502\r\n", " 502. line 502\r\n"},
    {"NotEmptiedBeforeLineOneThousandAndThree", 1003, " 502. line 502\r\n503. ", "1003. line 1003\r\n"},
    {"EmptiedBeforeLineOneThousandAndFour", 1004, " 1004. line 1004\r\n", " 1004. line 1004\r\n"},
    {"EveryFiveHundredAndTwoLines", 1506, " 1506. line 1506\r\n", " 1506. line 1506\r\n"},
};

class LogPaneEmptyingTest : public ::testing::TestWithParam<EmptyingCase> {};

TEST_P(LogPaneEmptyingTest, PaneHoldsAtMostOneRound) {
  const EmptyingCase& c = GetParam();
  OutputFile out;
  CStdoutLineWriter writer(out.fd());
  CLogPane pane("status", LinePriority::kInfo, &writer);
  for (int n = 1; n <= c.lines; ++n) pane.Append(Numbered(n).c_str());

  const std::string text = pane.Text();
  EXPECT_THAT(text, StartsWith(c.first));
  EXPECT_THAT(text, EndsWith(c.last));
  EXPECT_EQ(pane.NextLineNumber(), c.lines + 1);

  // The output has every line, numbers running on across the emptying, no blank in front.
  ASSERT_TRUE(writer.Flush(kDeadline));
  const std::vector<std::string> lines = out.Lines();
  // The size is asserted first because the loop below indexes lines up to c.lines - 1.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.lines));
  for (int n = 1; n <= c.lines; ++n) {
    ASSERT_EQ(lines[n - 1], "status: " + std::to_string(n) + ". " + Numbered(n));
  }
}

INSTANTIATE_TEST_SUITE_P(Emptying, LogPaneEmptyingTest, ::testing::ValuesIn(kEmptyingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogPaneTest, PanesKeepTheirOwnNumbersAndLimits) {
  CLogPane status("status", LinePriority::kInfo, nullptr);
  CLogPane error("error", LinePriority::kError, nullptr);
  error.Append("first error");
  for (int n = 1; n <= 502; ++n) status.Append(Numbered(n).c_str());
  error.Append("second error");
  EXPECT_EQ(status.Text(), " 502. line 502\r\n");
  EXPECT_EQ(error.Text(), "1. first error\r\n2. second error\r\n");
}

// A reader hands back the epoch and length from its last call. While the epoch still holds, it
// gets only the text added since; after an emptying, replaced is true and the text is the pane's
// whole content, to be shown instead of the old.
TEST(LogPaneTest, ChangesSinceGivesTheTailOrTheWholeAfterAnEmptying) {
  CLogPane pane("error", LinePriority::kError, nullptr);
  pane.Append("a");
  CLogPane::Changes seen = pane.ChangesSince(0, 0);
  EXPECT_FALSE(seen.replaced);
  EXPECT_EQ(seen.text, "1. a\r\n");

  pane.Append("b");
  CLogPane::Changes next = pane.ChangesSince(seen.epoch, seen.length);
  EXPECT_FALSE(next.replaced);
  EXPECT_EQ(next.text, "2. b\r\n");

  for (int n = 3; n <= 502; ++n) pane.Append("x");
  CLogPane::Changes after = pane.ChangesSince(next.epoch, next.length);
  EXPECT_TRUE(after.replaced);
  EXPECT_EQ(after.text, " 502. x\r\n");
  EXPECT_TRUE(pane.ChangesSince(after.epoch, after.length).text.empty());
}

// A run of lines appended at once leaves the pane and standard output as the same lines
// appended one at a time: numbers, the emptying inside a run, escaped control bytes, null.
TEST(LogPaneTest, RunIsTheSameAsItsLinesOneByOne) {
  struct RunCase {
    const char* name;
    std::size_t linesBefore;  // appended one by one first
    std::vector<const char*> run;
  };
  const std::vector<const char*> manyLines(64, "Received 16384 bytes from Tavelo");
  // The last two rows count from kLineLimit, so that the emptying stays near the run if the limit
  // is changed.
  const std::vector<RunCase> cases = {
      {"OneLine", 0, {"one"}},
      {"SeveralLines", 3, {"a", "", nullptr, "tab\there", "bell\a", "end\r\n"}},
      {"EmptiedInsideTheRun", CLogPane::kLineLimit - 2, manyLines},
      {"EmptiedAtTheRunsStart", CLogPane::kLineLimit + 1, {"x", "y"}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each way of appending has a file, writer and pane of its own, with the same pane name, so
    // the outputs can be compared line by line.
    OutputFile byLine, byRun;
    CStdoutLineWriter lineWriter(byLine.fd()), runWriter(byRun.fd());
    CLogPane onePerCall("status", LinePriority::kInfo, &lineWriter);
    CLogPane inRuns("status", LinePriority::kInfo, &runWriter);
    for (std::size_t i = 0; i < c.linesBefore; ++i) {
      const std::string text = "before " + std::to_string(i);
      onePerCall.Append(text.c_str());
      inRuns.Append(text.c_str());
    }
    // Both panes have had the same calls so far, so this one position is used for both when their
    // replaced flags are compared below.
    const auto before = inRuns.ChangesSince(0, 0);
    for (const char* text : c.run) onePerCall.Append(text);
    inRuns.AppendRun(c.run.data(), c.run.size());

    EXPECT_EQ(inRuns.Text(), onePerCall.Text());
    EXPECT_EQ(inRuns.NextLineNumber(), onePerCall.NextLineNumber());
    const auto after = inRuns.ChangesSince(before.epoch, before.length);
    EXPECT_EQ(after.replaced, onePerCall.ChangesSince(before.epoch, before.length).replaced);
    ASSERT_TRUE(lineWriter.Flush(kDeadline));
    ASSERT_TRUE(runWriter.Flush(kDeadline));
    EXPECT_EQ(byRun.Lines(), byLine.Lines());
  }
}

// Threads write to both panes at once, one line or a run at a time: in each pane, on screen
// and on standard output, the numbers are 1..N in order, and each thread's own lines keep
// their order.
TEST(LogPaneTest, ManyThreadsAtOnce) {
  // Each thread sends the 100 indexes divisible by 3 to the error pane and the other 200 to the
  // status pane. That makes 800 error and 1600 status lines, so both panes are emptied during the
  // test.
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 300;  // crosses the status pane's emptying
  OutputFile out;
  CStdoutLineWriter writer(out.fd());
  CLogPane status("status", LinePriority::kInfo, &writer);
  CLogPane error("error", LinePriority::kError, &writer);
  {
    // The threads join when this vector goes at the end of the block, so every line is appended
    // before the flush.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop changes it while the threads run; the panes are
      // captured by reference and outlive them.
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLinesPerThread; ++i) {
          const std::string text = "t" + std::to_string(t) + " " + std::to_string(i);
          CLogPane& pane = i % 3 == 0 ? error : status;
          if (t % 2 == 0) {
            pane.Append(text.c_str());
            continue;
          }
          // Odd threads: the status lines in runs of two.
          const std::string next = "t" + std::to_string(t) + " " + std::to_string(i + 1);
          const char* run[] = {text.c_str(), next.c_str()};
          // A pair needs a next index that exists and also belongs to the status pane. Indexes 1
          // and 2 go together, then 3 goes alone to the error pane; for a single line, next is
          // left unused.
          const bool pair = &pane == &status && i + 1 < kLinesPerThread && (i + 1) % 3 != 0;
          pane.AppendRun(run, pair ? 2 : 1);
          // The run has already written index i + 1, so the loop must pass over it.
          if (pair) ++i;
        }
      });
    }
  }

  ASSERT_TRUE(writer.Flush(kDeadline));
  std::map<std::string, int> nextNumber{{"status", 1}, {"error", 1}};
  std::map<std::pair<std::string, int>, int> lastOfThread;
  for (const std::string& line : out.Lines()) {
    char prefix[8] = {};
    int number = 0, thread = 0, index = 0;
    // At most 7 letters are read, which leaves room in prefix for the closing zero.
    ASSERT_EQ(std::sscanf(line.c_str(), "%7[a-z]: %d. t%d %d", prefix, &number, &thread, &index), 4) << line;
    // Each pane's numbers must follow without a gap or repeat in the order of the output, though
    // lines of the two panes may mix.
    ASSERT_EQ(number, nextNumber[prefix]++) << line;
    auto [it, first] = lastOfThread.try_emplace({prefix, thread}, index);
    if (!first) {
      // A thread's indexes only have to rise, not follow each other, since its others went to the
      // other pane: the error pane gets 0, 3, 6 and so on.
      ASSERT_GT(index, it->second) << line;
      it->second = index;
    }
  }
  EXPECT_EQ(nextNumber["status"], status.NextLineNumber());
  EXPECT_EQ(nextNumber["error"], error.NextLineNumber());

  // The pane's own text carries the same run of numbers, up to the last one given.
  const std::string text = error.Text();
  int expected = -1;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    // stoi skips the blank that stands before the first number after an emptying, and stops at the
    // dot.
    const int number = std::stoi(text.substr(pos));
    if (expected >= 0) {
      ASSERT_EQ(number, expected);
    }
    expected = number + 1;
    pos = end + 2;
  }
  EXPECT_EQ(expected, error.NextLineNumber());
}

}  // namespace
