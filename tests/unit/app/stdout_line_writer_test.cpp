// The standard-output form of a pane line: one output line per pane line whatever bytes
// the text holds, and a writer that survives a reader going away.
#include "app/stdout_line_writer.h"

#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct FormatCase {
  const char* name;
  const char* prefix;
  int number;
  std::string text;
  std::string expected;
};

const FormatCase kFormatCases[] = {
    {"Status", "status", 12, "Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123",
     "status: 12. Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123\n"},
    {"Error", "error", 3, "Failed to created Tavelo Proxy Message Router Handler",
     "error: 3. Failed to created Tavelo Proxy Message Router Handler\n"},
    {"EmptyText", "error", 1, "", "error: 1. \n"},
    {"TrailingBlankKept", "status", 7, "Received C_MSG_ID_X from TAVELO ", "status: 7. Received C_MSG_ID_X from TAVELO \n"},
    {"OwnCrLfLeftOut", "status", 1, "done\r\n", "status: 1. done\n"},
    {"OwnLineFeedsLeftOut", "status", 1, "done\n\n\r", "status: 1. done\n"},
    {"OnlyLineEnds", "status", 1, "\r\n", "status: 1. \n"},
    {"InnerLineEndCannotForgeALine", "error", 9, "a\r\nstatus: 10. forged",
     "error: 9. a\\x0D\\x0Astatus: 10. forged\n"},
    {"OtherControlBytes", "error", 2, std::string("\t\x1b[2J\x7f\x01", 7), "error: 2. \\x09\\x1B[2J\\x7F\\x01\n"},
    {"HighBytesKept", "status", 4, "caf\xc3\xa9 \xff", "status: 4. caf\xc3\xa9 \xff\n"},
    {"FormatCharactersKept", "status", 5, "%s %d %%", "status: 5. %s %d %%\n"},
    {"NegativeNumberAfterWrap", "status", -2147483647 - 1, "x", "status: -2147483648. x\n"},
};

class FormatOutputLineTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatOutputLineTest, OneOutputLine) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatOutputLine(c.prefix, c.number, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, FormatOutputLineTest, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StdoutLineWriterTest, WritesWholeLinesToThePipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    CStdoutLineWriter writer(fds[1]);
    writer.Write("status: 1. a\n");
    writer.Write("error: 1. b\n");
  }
  ::close(fds[1]);
  std::string got;
  char buf[64];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "status: 1. a\nerror: 1. b\n");
}

TEST(StdoutLineWriterTest, ReaderGoneLosesTheLineNotTheProcess) {
  // As in the program, where SIGPIPE is ignored.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  CStdoutLineWriter writer(fds[1]);
  writer.Write("status: 1. nobody reads this\n");
  ::close(fds[1]);
  std::signal(SIGPIPE, previous);
  SUCCEED();
}

}  // namespace
