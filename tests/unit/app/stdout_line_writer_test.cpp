// The standard-output form of a pane line: one output line per pane line whatever bytes
// the text holds; a writer that never holds up the caller, drops and counts what does not
// fit while the reader has stopped, says so once the reader is back, writes what it holds
// at exit and survives a reader going away; the journal's priority prefixes.
#include "app/stdout_line_writer.h"
#include "tests/support/deadline.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;


// A pipe whose ends close with the object; either end may be closed early.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void CloseWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// Everything the pipe gives until every write end is closed, split into lines.
std::vector<std::string> ReadLinesToEnd(int fd) {
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (std::size_t end; (end = all.find('\n', pos)) != std::string::npos; pos = end + 1) {
    lines.push_back(all.substr(pos, end - pos));
  }
  EXPECT_EQ(pos, all.size()) << "output ends inside a line";
  return lines;
}

// About 100 bytes, like a relayed message's Status line.
std::string StatusLine(int number) {
  return FormatOutputLine("status", number, "Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123 ........");
}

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
    writer.Write(LinePriority::kInfo, "status: 1. a\n");
    writer.Write(LinePriority::kError, "error: 1. b\n");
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
  {
    CStdoutLineWriter writer(fds[1]);
    writer.Write(LinePriority::kInfo, "status: 1. nobody reads this\n");
    EXPECT_TRUE(writer.Flush(kDeadline));
    writer.Write(LinePriority::kInfo, "status: 2. nor this\n");
    EXPECT_TRUE(writer.Flush(kDeadline));
  }
  ::close(fds[1]);
  std::signal(SIGPIPE, previous);
}

// A reader that stops: Write keeps returning at once, the lines that do not fit are dropped,
// and when the reader is back a dropped-lines line stands exactly where lines are missing,
// with their number; everything else comes in order, and what is buffered at exit is
// written.
TEST(StdoutLineWriterTest, StoppedReaderDropsCountsAndSaysSoWhenBack) {
  // Three times what the buffer holds, so that lines must be dropped.
  constexpr int kWhileStopped = 3 * static_cast<int>(CStdoutLineWriter::kBufferBytes / 100);
  constexpr int kAfter = 50;
  Pipe pipe;
  auto writer = std::make_unique<CStdoutLineWriter>(pipe.fds[1]);

  // Nobody reads yet: the producer must finish all the same.
  auto produced = std::async(std::launch::async, [&] {
    for (int n = 1; n <= kWhileStopped; ++n) writer->Write(LinePriority::kInfo, StatusLine(n));
  });
  const bool producerReturned = produced.wait_for(kDeadline) == std::future_status::ready;
  EXPECT_TRUE(producerReturned) << "Write waited for the reader";

  // The reader is back; a few more lines, then the exit.
  auto read = std::async(std::launch::async, [&] { return ReadLinesToEnd(pipe.fds[0]); });
  produced.wait();
  EXPECT_TRUE(writer->Flush(kDeadline));
  for (int n = kWhileStopped + 1; n <= kWhileStopped + kAfter; ++n) writer->Write(LinePriority::kInfo, StatusLine(n));
  writer.reset();
  pipe.CloseWrite();
  ASSERT_EQ(read.wait_for(kDeadline), std::future_status::ready);
  const std::vector<std::string> lines = read.get();

  int expected = 1;
  int notices = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int number = 0;
    if (std::sscanf(lines[i].c_str(), "status: %d. ", &number) == 1) {
      ASSERT_EQ(lines[i] + "\n", StatusLine(number));
      ASSERT_EQ(number, expected) << "at output line " << i;
      ++expected;
      continue;
    }
    unsigned long long dropped = 0;
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "dropped: %llu ", &dropped), 1) << lines[i];
    ASSERT_EQ(lines[i] + "\n", FormatDroppedLine(dropped));
    ASSERT_GT(dropped, 0u);
    expected += static_cast<int>(dropped);
    ++notices;
  }
  // One gap at least; two when the writer took a full buffer to write just before the
  // reader stopped taking it, which makes room for one more buffer's worth.
  EXPECT_GE(notices, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back() + "\n", StatusLine(kWhileStopped + kAfter));
  EXPECT_EQ(expected, kWhileStopped + kAfter + 1) << "the last lines, buffered at exit, are missing";
}

// The exit writes what is buffered but gives up on a reader that has stopped for good.
TEST(StdoutLineWriterTest, ExitDoesNotWaitForAStoppedReaderForever) {
  Pipe pipe;
  auto writer = std::make_unique<CStdoutLineWriter>(pipe.fds[1]);
  for (int n = 1; n <= 20000; ++n) writer->Write(LinePriority::kInfo, StatusLine(n));
  auto gone = std::async(std::launch::async, [&] { writer.reset(); });
  const bool ended = gone.wait_for(kDeadline) == std::future_status::ready;
  // Read whatever there is, so that a writer that is stuck after all comes free.
  pipe.CloseWrite();
  ::fcntl(pipe.fds[0], F_SETFL, O_NONBLOCK);
  char buf[65536];
  while (gone.wait_for(0s) != std::future_status::ready) {
    if (::read(pipe.fds[0], buf, sizeof buf) <= 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
}

struct JournalStreamCase {
  const char* name;
  std::string value;  // "self": this file's own device and inode
  bool expected;
};

const JournalStreamCase kJournalStreamCases[] = {
    {"Unset", "", false},
    {"ThisFile", "self", true},
    {"OtherInode", "other", false},
    {"NotNumbers", "journal", false},
    {"TrailingText", "self+x", false},
    {"OneNumber", "12", false},
};

class JournalStreamTest : public ::testing::TestWithParam<JournalStreamCase> {};

std::string JournalValue(const std::string& value, int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  const std::string self = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  if (value == "self") return self;
  if (value == "self+x") return self + "x";
  if (value == "other") return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  return value;
}

// With standard output on the journal each line carries its priority, the Error pane's
// err, so journalctl -p err finds them; anywhere else the lines are as they always were.
TEST_P(JournalStreamTest, PriorityPrefixOnlyOnTheJournal) {
  const JournalStreamCase& c = GetParam();
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  const std::string value = JournalValue(c.value, fd);
  EXPECT_EQ(IsJournalStream(fd, c.value.empty() ? nullptr : value.c_str()), c.expected);

  if (c.value.empty()) {
    ::unsetenv("JOURNAL_STREAM");
  } else {
    ::setenv("JOURNAL_STREAM", value.c_str(), 1);
  }
  {
    CStdoutLineWriter writer(fd);
    writer.Write(LinePriority::kError, "error: 1. Failed to get the process ID\n");
    writer.Write(LinePriority::kInfo, "status: 1. Connected to Tavelo after 0 attempts\n");
  }
  ::unsetenv("JOURNAL_STREAM");

  std::string got;
  std::rewind(file);
  for (int ch; (ch = std::fgetc(file)) != EOF;) got.push_back(static_cast<char>(ch));
  std::fclose(file);
  const std::string errorPrefix = c.expected ? "<3>" : "";
  const std::string statusPrefix = c.expected ? "<6>" : "";
  EXPECT_EQ(got, errorPrefix + "error: 1. Failed to get the process ID\n" + statusPrefix +
                     "status: 1. Connected to Tavelo after 0 attempts\n");
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalStreamTest, ::testing::ValuesIn(kJournalStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
