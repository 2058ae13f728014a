// The station's lock: one holder per CORVALE_ROOT whatever the spelling of the root, in the
// root when it can hold the file, else in the runtime folder; free again once the holder
// goes. flock locks belong to open files, so two locks of one process meet as two
// processes would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/station_lock.h"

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

}  // namespace
