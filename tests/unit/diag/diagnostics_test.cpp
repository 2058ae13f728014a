// The priority of a diagnostic line: with standard error as the journal's stream (the one
// JOURNAL_STREAM names), a failure's cause is "<3>" and an informational line "<6>", so that
// journalctl -p err shows each failure with its cause; elsewhere no prefix at all. Each case
// runs in a child whose standard error is a pipe the test reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/diag/diagnostics.h"

namespace {

struct PriorityCase {
  const char* name;
  bool journal;  // JOURNAL_STREAM names the pipe that is standard error
  bool info;     // DiagnoseInfo instead of Diagnose
  const char* expected;
};
void PrintTo(const PriorityCase& c, std::ostream* out) { *out << c.name; }

const PriorityCase kPriorityCases[] = {
    {"CauseToTheJournal", true, false, "<3>diag_unit_test: no such file: /x\n"},
    {"InfoToTheJournal", true, true, "<6>diag_unit_test: no such file: /x\n"},
    {"CauseElsewhere", false, false, "diag_unit_test: no such file: /x\n"},
    {"InfoElsewhere", false, true, "diag_unit_test: no such file: /x\n"},
};

class DiagnosticPriorityTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(DiagnosticPriorityTest, TheLineCarriesItsPriorityOnlyToTheJournal) {
  const PriorityCase& c = GetParam();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[0]);
    struct stat st {};
    ::fstat(STDERR_FILENO, &st);
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (c.journal) {
      ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    } else {
      ::unsetenv("JOURNAL_STREAM");
    }
    EnableDiagnostics(true);
    if (c.info) {
      DiagnoseInfo("no such file: %s", "/x");
    } else {
      Diagnose("no such file: %s", "/x");
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticPriorityTest, ::testing::ValuesIn(kPriorityCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
