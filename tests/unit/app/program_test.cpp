// The real taveloproxy binary answers --version and --help and exits 0 before it creates
// anything: it is run with a window system that does not exist, which any attempt to make
// the application would abort on.
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using ::testing::HasSubstr;

struct Outcome {
  int status = -1;
  std::string out;
};

Outcome RunProgram(std::vector<std::string> args) {
  Outcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);

  std::vector<std::string> env = {"QT_QPA_PLATFORM=no-such-window-system", "CORVALE_ROOT=/nonexistent/root",
                                  "CORVALE_BUS_URL=nats://127.0.0.1:1"};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("CORVALE_", 0) != 0) env.push_back(entry);
  }
  args.insert(args.begin(), TAVELOPROXY_PATH);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid;
  const int rc = posix_spawn(&pid, TAVELOPROXY_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    ADD_FAILURE() << "cannot run " << TAVELOPROXY_PATH;
    return outcome;
  }
  std::array<char, 4096> buf;
  for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) > 0;) outcome.out.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fds[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return outcome;
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> mustContain;
  const char* exact;  // null: only mustContain
};

const ArgumentCase kArgumentCases[] = {
    {"Version", {"--version"}, {}, "taveloproxy 1.0.0.1\n"},
    {"VersionAfterAnIgnoredArgument", {"--frobnicate", "--version"}, {}, "taveloproxy 1.0.0.1\n"},
    {"Help",
     {"--help"},
     {"Message Router", "Tavelo", "CORVALE_ROOT", "CORVALE_BUS_URL", "CORVALE_BUS_CREDS", "QT_QPA_PLATFORM"},
     nullptr},
};

class ProgramTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ProgramTest, AnswersAndExitsZeroBeforeCreatingAnything) {
  const ArgumentCase& c = GetParam();
  const Outcome outcome = RunProgram(c.args);
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  if (c.exact) {
    EXPECT_EQ(outcome.out, c.exact);
  }
  for (const std::string& part : c.mustContain) EXPECT_THAT(outcome.out, HasSubstr(part));
}

INSTANTIATE_TEST_SUITE_P(Arguments, ProgramTest, ::testing::ValuesIn(kArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same environment without an argument does try to make the window, and fails: that
// is what shows the answers above came first.
TEST(ProgramTest, WithoutAWindowSystemTheProgramFails) {
  const Outcome outcome = RunProgram({});
  EXPECT_NE(outcome.status, 0);
}

}  // namespace
