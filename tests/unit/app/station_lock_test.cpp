// The station's lock: one holder per CORVALE_ROOT whatever the spelling of the root, in the
// root when it can hold the file, else in a lock folder of this user's; free again once the
// holder goes. flock locks belong to open files, so two locks of one process meet as two
// processes would. Whatever stands at the lock's places (a FIFO, a link, a folder, another
// user's file or folder, a folder others may write to) neither blocks the start nor passes
// for a proxy that serves the station: each case runs in a child with a deadline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/station_lock.h"
#include "platform/diag/diagnostics.h"
#include "tests/support/deadline.h"
#include "tests/support/scoped_env.h"

namespace {

namespace fs = std::filesystem;

class StationLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/taveloproxy-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
    fs::create_directories(m_dir / "root");
    fs::create_directories(m_dir / "run");
    fs::create_directory_symlink(m_dir / "root", m_dir / "link");
    // No other thread exists in this test program.
    ::setenv("RUNTIME_DIRECTORY", (m_dir / "run").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("RUNTIME_DIRECTORY");
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
};

struct SpellingCase {
  const char* name;
  const char* first;   // under the test's folder
  const char* second;
  const char* lockFile;  // under the test's folder; empty: the runtime folder's
};
const SpellingCase kSpellingCases[] = {
    {"SameText", "root", "root", "root/.taveloproxy.lock"},
    {"TrailingSlash", "root", "root/", "root/.taveloproxy.lock"},
    {"ThroughALink", "root", "link", "root/.taveloproxy.lock"},
    {"MissingRoot", "missing", "missing", ""},
    {"MissingRootDotted", "missing", "./missing", ""},
};

TEST_F(StationLockTest, OneHolderPerRootWhateverItsSpelling) {
  for (const SpellingCase& c : kSpellingCases) {
    SCOPED_TRACE(c.name);
    // Relative spellings are taken from the test's folder.
    fs::current_path(m_dir);
    {
      CStationLock first(c.first);
      ASSERT_EQ(first.GetState(), CStationLock::State::kHeld) << first.Path();
      const std::string expected = *c.lockFile ? (m_dir / c.lockFile).string()
                                               : (m_dir / "run" / RuntimeLockFileName(c.first)).string();
      EXPECT_EQ(fs::weakly_canonical(first.Path()), fs::weakly_canonical(expected));

      CStationLock second(c.second);
      EXPECT_EQ(second.GetState(), CStationLock::State::kTaken) << second.Path();
      EXPECT_EQ(second.Detail(), static_cast<long>(::getpid()));
    }
    CStationLock after(c.second);
    EXPECT_EQ(after.GetState(), CStationLock::State::kHeld) << after.Path();
  }
}

TEST_F(StationLockTest, DifferentRootsDoNotMeet) {
  fs::create_directories(m_dir / "other");
  CStationLock first((m_dir / "root").string());
  CStationLock other((m_dir / "other").string());
  CStationLock missingA((m_dir / "missing-a").string());
  CStationLock missingB((m_dir / "missing-b").string());
  EXPECT_EQ(first.GetState(), CStationLock::State::kHeld);
  EXPECT_EQ(other.GetState(), CStationLock::State::kHeld);
  EXPECT_EQ(missingA.GetState(), CStationLock::State::kHeld);
  EXPECT_EQ(missingB.GetState(), CStationLock::State::kHeld);
}

TEST_F(StationLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  const fs::path outside = m_dir / "outside.txt";
  fs::create_symlink(outside, m_dir / "root/.taveloproxy.lock");
  CStationLock lock((m_dir / "root").string());
  // The root cannot hold the lock; the runtime folder does, and nothing was made outside.
  EXPECT_EQ(lock.GetState(), CStationLock::State::kHeld);
  EXPECT_EQ(fs::path(lock.Path()).parent_path(), m_dir / "run");
  EXPECT_FALSE(fs::exists(outside));
}

// What a lock tried in a child process found: a start that blocks is killed at the deadline
// and fails its case instead of hanging the suite.
struct ChildLock {
  bool finished = false;  // the child ended by itself within the deadline
  int state = -1;         // CStationLock::State of its lock
  long detail = 0;
  std::string path;
  int secondState = -1;  // a second lock of the same place in the same child, while held
  std::string diagnostics;  // its standard error
};

// Another user's: nobody's account, as the entries another local user would leave.
constexpr uid_t kOtherUser = 65534;

// asUser: the user the child runs the lock as (this process's own when it is this one's).
ChildLock TryLockInChild(const std::string& root, const std::vector<LockFolder>& folders, uid_t asUser) {
  int report[2];
  int errors[2];
  ChildLock result;
  if (::pipe2(report, O_CLOEXEC) != 0) return result;
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return result;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(errors[1], STDERR_FILENO);
    const bool becameUser = asUser == ::geteuid() || (::setgroups(0, nullptr) == 0 &&
                                                       ::setresgid(asUser, asUser, asUser) == 0 &&
                                                       ::setresuid(asUser, asUser, asUser) == 0);
    if (!becameUser) ::_exit(2);
    EnableDiagnostics(true);
    CStationLock lock(root, folders);
    CStationLock second(root, folders);
    const std::string text = std::to_string(static_cast<int>(lock.GetState())) + " " + std::to_string(lock.Detail()) +
                             " " + std::to_string(static_cast<int>(second.GetState())) + " " + lock.Path();
    const bool sent = ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  ::close(errors[1]);
  std::string reported;
  std::string* into[] = {&reported, &result.diagnostics};
  pollfd reading[] = {{report[0], POLLIN, 0}, {errors[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  bool timedOut = false;
  while (child > 0 && (reading[0].fd >= 0 || reading[1].fd >= 0)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(reading, 2, static_cast<int>(left.count())) <= 0) {
      timedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (reading[i].fd < 0 || reading[i].revents == 0) continue;
      char piece[512];
      const ssize_t got = ::read(reading[i].fd, piece, sizeof piece);
      if (got > 0) {
        into[i]->append(piece, static_cast<std::size_t>(got));
      } else {
        reading[i].fd = -1;  // closed below; poll passes over a negative descriptor
      }
    }
  }
  ::close(report[0]);
  ::close(errors[0]);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.finished = child > 0 && !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::istringstream fields(reported);
  fields >> result.state >> result.detail >> result.secondState;
  fields.get();
  std::getline(fields, result.path);
  return result;
}

void GiveToAnotherUser(const fs::path& path) {
  EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0)
      << path << ": " << std::strerror(errno) << " (the rows of another user's entries are set up as root)";
}

void MakeFifo(const fs::path& path) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0) << path << ": " << std::strerror(errno);
}

void MakeFolder(const fs::path& path, mode_t mode) {
  fs::create_directory(path);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The folder and file that the rows' lock folders name ("run", "tmp/own", ...).
struct FolderRow {
  const char* path;  // under the test's folder
  bool create;
};

struct HostileCase {
  const char* name;
  void (*plant)(const fs::path& dir);  // the entries found at the start; may be null
  const char* root;                    // CORVALE_ROOT, under the test's folder
  std::vector<FolderRow> folders;
  const char* lockedByAnother;  // a planted file this process holds the flock of, as another user would
  bool heldByThisProcess;       // this process holds the lock first, as the proxy already running would
  CStationLock::State state;
  const char* lock;  // the lock file found held or taken, under the test's folder; "" when none
  const char* refused;  // the entry a refusal line names; null when nothing is said
  const char* why;      // and the reason it gives
  // The lock is tried as kOtherUser, to whom the entries that this process made belong to
  // someone else, and who may not write to them.
  bool asAnotherUser = false;
};

// The lock file name of root "missing" in a lock folder, under the test's folder dir.
fs::path MissingRootsLock(const fs::path& dir, const char* folder) {
  return dir / folder / RuntimeLockFileName((dir / "missing").string());
}

// Rows whose hostile entries this user can make itself, and rows that need another user's.
const HostileCase kOwnEntryCases[] = {
    {"NothingInTheWay", nullptr, "root", {{"run", false}}, nullptr, false, CStationLock::State::kHeld,
     "root/.taveloproxy.lock", nullptr, nullptr},
    {"RootThatCannotHoldIt", nullptr, "missing", {{"run", false}}, nullptr, false, CStationLock::State::kHeld,
     "run/" /* + the root's name */, nullptr, nullptr},
    {"FifoAtTheRootsName", [](const fs::path& dir) { MakeFifo(dir / "root/.taveloproxy.lock"); }, "root",
     {{"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "root/.taveloproxy.lock",
     "it is a FIFO, not a regular file"},
    {"SymlinkAtTheRootsName",
     [](const fs::path& dir) { fs::create_symlink(dir / "outside", dir / "root/.taveloproxy.lock"); }, "root",
     {{"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "root/.taveloproxy.lock",
     "it is a symbolic link, not a regular file"},
    {"DirectoryAtTheRootsName", [](const fs::path& dir) { fs::create_directory(dir / "root/.taveloproxy.lock"); },
     "root", {{"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "root/.taveloproxy.lock",
     "it is a directory, not a regular file"},
    {"HardLinkToAnotherFileAtTheRootsName",
     [](const fs::path& dir) {
       std::ofstream(dir / "precious") << "kept";
       fs::create_hard_link(dir / "precious", dir / "root/.taveloproxy.lock");
     },
     "root", {{"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "root/.taveloproxy.lock",
     "it has other names (hard links)"},
    {"WorldWritableLockFolder",
     [](const fs::path& dir) { MakeFifo(MissingRootsLock(dir, "shared")); }, "missing",
     {{"shared", false}, {"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "shared",
     "its group or other users may write to it (mode 1777)"},
    {"GroupWritableLockFolder", [](const fs::path& dir) { MakeFolder(dir / "group", 0770); }, "missing",
     {{"group", false}, {"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "group",
     "its group or other users may write to it (mode 0770)"},
    {"SymlinkAsLockFolder", [](const fs::path& dir) { fs::create_directory_symlink(dir / "run", dir / "runlink"); },
     "missing", {{"runlink", false}, {"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "runlink",
     "it is a symbolic link, not a folder"},
    {"MissingLockFolder", nullptr, "missing", {{"nowhere", false}, {"run", false}}, nullptr, false,
     CStationLock::State::kHeld, "run/", "nowhere", "No such file or directory"},
    {"FifoInTheLockFolder", [](const fs::path& dir) { MakeFifo(MissingRootsLock(dir, "run")); }, "missing",
     {{"run", false}, {"tmp/own", true}}, nullptr, false, CStationLock::State::kHeld, "tmp/own/", "run/",
     "it is a FIFO, not a regular file"},
    {"OwnFolderMadeWhenMissing", nullptr, "missing", {{"tmp/own", true}}, nullptr, false, CStationLock::State::kHeld,
     "tmp/own/", nullptr, nullptr},
    {"OwnFolderNameIsAFifo", [](const fs::path& dir) { MakeFifo(dir / "tmp/own"); }, "missing", {{"tmp/own", true}},
     nullptr, false, CStationLock::State::kUnchecked, "", "tmp/own", "it is a FIFO, not a folder"},
    {"OwnFolderNameIsASymlinkToASharedFolder",
     [](const fs::path& dir) { fs::create_directory_symlink(dir / "shared", dir / "tmp/own"); }, "missing",
     {{"tmp/own", true}}, nullptr, false, CStationLock::State::kUnchecked, "", "tmp/own",
     "it is a symbolic link, not a folder"},
    {"OwnFolderWritableByAll", [](const fs::path& dir) { MakeFolder(dir / "tmp/own", 0777); }, "missing",
     {{"tmp/own", true}}, nullptr, false, CStationLock::State::kUnchecked, "", "tmp/own",
     "its group or other users may write to it (mode 0777)"},
    // A proxy that really holds the station is still found, wherever the lock went.
    {"SecondProxyOnTheRootsLock", nullptr, "root", {{"run", false}}, nullptr, true, CStationLock::State::kTaken,
     "root/.taveloproxy.lock", nullptr, nullptr},
    {"SecondProxyOnAFolderLock", nullptr, "missing", {{"run", false}}, nullptr, true, CStationLock::State::kTaken,
     "run/", nullptr, nullptr},
    {"SecondProxyPastAFifoAtTheRootsName", [](const fs::path& dir) { MakeFifo(dir / "root/.taveloproxy.lock"); },
     "root", {{"run", false}}, nullptr, true, CStationLock::State::kTaken, "run/", "root/.taveloproxy.lock",
     "it is a FIFO, not a regular file"},
};

const HostileCase kOtherUserCases[] = {
    {"AnotherUsersLockedFileAtTheRootsName",
     [](const fs::path& dir) {
       std::ofstream(dir / "root/.taveloproxy.lock") << "4242\n";
       GiveToAnotherUser(dir / "root/.taveloproxy.lock");
     },
     "root", {{"run", false}}, "root/.taveloproxy.lock", false, CStationLock::State::kHeld, "run/",
     "root/.taveloproxy.lock", "it belongs to user 65534, not to this program's user"},
    {"AnotherUsersFifoAtTheRootsName",
     [](const fs::path& dir) {
       MakeFifo(dir / "root/.taveloproxy.lock");
       GiveToAnotherUser(dir / "root/.taveloproxy.lock");
     },
     "root", {{"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "root/.taveloproxy.lock",
     "it is a FIFO, not a regular file"},
    {"AnotherUsersLockedFileInAWorldWritableFolder",
     [](const fs::path& dir) {
       std::ofstream(MissingRootsLock(dir, "shared")) << "4242\n";
       GiveToAnotherUser(MissingRootsLock(dir, "shared"));
     },
     "missing", {{"shared", false}, {"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "shared",
     "its group or other users may write to it (mode 1777)"},
    {"AnotherUsersLockFolder",
     [](const fs::path& dir) {
       MakeFolder(dir / "theirs", 0700);
       GiveToAnotherUser(dir / "theirs");
     },
     "missing", {{"theirs", false}, {"run", false}}, nullptr, false, CStationLock::State::kHeld, "run/", "theirs",
     "it belongs to user 65534, not to this program's user"},
    {"AnotherUsersFileInTheLockFolder",
     [](const fs::path& dir) {
       std::ofstream(MissingRootsLock(dir, "run")) << "4242\n";
       GiveToAnotherUser(MissingRootsLock(dir, "run"));
     },
     "missing", {{"run", false}, {"tmp/own", true}}, nullptr, false, CStationLock::State::kHeld, "tmp/own/", "run/",
     "it belongs to user 65534, not to this program's user"},
    {"OwnFolderMadeFirstByAnotherUser",
     [](const fs::path& dir) {
       MakeFolder(dir / "tmp/own", 0700);
       MakeFifo(MissingRootsLock(dir, "tmp/own"));
       GiveToAnotherUser(MissingRootsLock(dir, "tmp/own"));
       GiveToAnotherUser(dir / "tmp/own");
     },
     "missing", {{"tmp/own", true}}, nullptr, false, CStationLock::State::kUnchecked, "", "tmp/own",
     "it belongs to user 65534, not to this program's user"},
    // Entries of another user that this one may not write to: opened for reading only, a
    // FIFO among them.
    {"AnotherUsersFifoThatThisOneMayNotWrite",
     [](const fs::path& dir) {
       MakeFifo(dir / "root/.taveloproxy.lock");
       ASSERT_EQ(::chmod((dir / "root/.taveloproxy.lock").c_str(), 0644), 0);
       MakeFolder(dir / "nobodys", 0700);
       GiveToAnotherUser(dir / "nobodys");
     },
     "root", {{"nobodys", false}}, nullptr, false, CStationLock::State::kHeld, "nobodys/", "root/.taveloproxy.lock",
     "it is a FIFO, not a regular file", true},
    {"AnotherUsersLockedFileThatThisOneMayNotWrite",
     [](const fs::path& dir) {
       std::ofstream(dir / "root/.taveloproxy.lock") << "4242\n";
       ASSERT_EQ(::chmod((dir / "root/.taveloproxy.lock").c_str(), 0644), 0);
       MakeFolder(dir / "nobodys", 0700);
       GiveToAnotherUser(dir / "nobodys");
     },
     "root", {{"nobodys", false}}, "root/.taveloproxy.lock", false, CStationLock::State::kHeld, "nobodys/",
     "root/.taveloproxy.lock", "it belongs to user 0, not to this program's user 65534", true},
};

class StationLockPlacesTest : public StationLockTest {
 protected:
  void SetUp() override {
    StationLockTest::SetUp();
    // The test's folder stands for the system: /tmp and a world-writable folder like it.
    for (const char* shared : {"shared", "tmp"}) MakeFolder(m_dir / shared, 01777);
    ASSERT_EQ(::chmod((m_dir / "run").c_str(), 0700), 0);
    // A folder of this test that another user's process could enter.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
  }

  void Check(const HostileCase& c) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(TearDown());
    ASSERT_NO_FATAL_FAILURE(SetUp());
    if (c.plant) {
      ASSERT_NO_FATAL_FAILURE(c.plant(m_dir));
    }
    std::vector<LockFolder> folders;
    for (const FolderRow& row : c.folders) folders.push_back({(m_dir / row.path).string(), row.create});
    const std::string root = (m_dir / c.root).string();

    int locked = -1;
    if (c.lockedByAnother) {
      locked = ::open((m_dir / c.lockedByAnother).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(locked, 0);
      ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    }
    std::optional<CStationLock> running;
    if (c.heldByThisProcess) {
      running.emplace(root, folders);
      ASSERT_EQ(running->GetState(), CStationLock::State::kHeld);
    }
    const ChildLock child = TryLockInChild(root, folders, c.asAnotherUser ? kOtherUser : ::geteuid());
    if (locked >= 0) ::close(locked);

    ASSERT_TRUE(child.finished) << "the lock did not finish (it blocked); it said: " << child.diagnostics;
    EXPECT_EQ(child.state, static_cast<int>(c.state)) << child.path << "\n" << child.diagnostics;
    std::string expectedLock = *c.lock ? (m_dir / c.lock).string() : std::string();
    if (!expectedLock.empty() && expectedLock.back() == '/') expectedLock += RuntimeLockFileName(root);
    if (!expectedLock.empty()) {
      EXPECT_EQ(child.path, expectedLock) << child.diagnostics;
    }
    switch (c.state) {
      case CStationLock::State::kHeld:
        // The lock the child holds keeps a second one out.
        EXPECT_EQ(child.secondState, static_cast<int>(CStationLock::State::kTaken));
        break;
      case CStationLock::State::kTaken:
        EXPECT_EQ(child.detail, static_cast<long>(::getpid()));
        break;
      case CStationLock::State::kUnchecked:
        EXPECT_EQ(child.secondState, static_cast<int>(CStationLock::State::kUnchecked));
        break;
    }
    if (c.refused) {
      std::string refused = (m_dir / c.refused).string();
      if (refused.back() == '/') refused += RuntimeLockFileName(root);
      EXPECT_TRUE(SaysOnOneLine(child.diagnostics, "refusing " + refused + " as ", c.why)) << child.diagnostics;
    } else {
      EXPECT_EQ(child.diagnostics, "");
    }
    EXPECT_FALSE(fs::exists(m_dir / "outside"));
    if (fs::exists(m_dir / "precious")) {
      std::ifstream precious(m_dir / "precious");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(precious), {}), "kept");
    }
  }

  static bool SaysOnOneLine(const std::string& text, const std::string& first, const std::string& second) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(first);
      if (at != std::string::npos && line.find(second, at + first.size()) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(StationLockPlacesTest, NothingThisUserLeftAtTheLocksPlacesBlocksOrEndsTheStart) {
  for (const HostileCase& c : kOwnEntryCases) Check(c);
}

TEST_F(StationLockPlacesTest, NothingAnotherUserLeftAtTheLocksPlacesBlocksOrEndsTheStart) {
  // Another user's entries are made with chown, which only root may do.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's entries are made with chown: run as root";
  for (const HostileCase& c : kOtherUserCases) Check(c);
}

TEST_F(StationLockPlacesTest, TheOwnFolderIsMadeForThisUserAlone) {
  const std::vector<LockFolder> folders{{(m_dir / "tmp/own/").string(), true}};
  CStationLock lock((m_dir / "missing").string(), folders);
  ASSERT_EQ(lock.GetState(), CStationLock::State::kHeld);
  struct stat folder;
  ASSERT_EQ(::lstat((m_dir / "tmp/own").c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  struct stat file;
  ASSERT_EQ(::lstat(lock.Path().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(StationLockPlacesTest, ALockFileThatOthersCouldOpenIsMadeThisUsersAlone) {
  const fs::path file = m_dir / "root/.taveloproxy.lock";
  std::ofstream(file) << "";
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  CStationLock lock((m_dir / "root").string(), {});
  ASSERT_EQ(lock.GetState(), CStationLock::State::kHeld);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StationLockFoldersTest, RuntimeFoldersFirstAndTheUsersOwnFolderBeneathTmpLast) {
  CScopedEnv runtime("RUNTIME_DIRECTORY", "/run/a:/run/b");
  CScopedEnv xdg("XDG_RUNTIME_DIR", "/run/a");
  const std::vector<LockFolder> folders = LockFoldersFromEnvironment();
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders.front().path, "/run/a");
  EXPECT_FALSE(folders.front().create);
  EXPECT_EQ(folders.back().path, "/tmp/taveloproxy-" + std::to_string(::geteuid()));
  EXPECT_TRUE(folders.back().create);
  for (std::size_t i = 1; i + 1 < folders.size(); ++i) {
    EXPECT_EQ(folders[i].path, "/run/user/" + std::to_string(::geteuid()));
  }
}

}  // namespace
