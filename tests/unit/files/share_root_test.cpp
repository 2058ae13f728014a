// Each drive and each share is a root of its own for the opens of mapped paths: what a
// station leaves in its share (links above all) reaches neither another share nor drive C,
// where the settings file lies. One table, run with openat2 in this process and with the
// walk in children whose openat2 a seccomp filter refuses, as container runtimes do.
#include "platform/files/beneath_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/openat2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/profile.h"
#include "platform/files/settings.h"
#include "platform/files/text_file.h"
#include "tests/support/openat2_refusal.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsText = "[PROCESS]\r\nTaveloProxy=42\r\n";
constexpr const char* kEamPath = "shares/h/s/Runtime/eam_msg0.txt";

struct LinkEntry {
  std::string path;    // beneath the root
  std::string target;  // "@R" stands for the root's absolute path
};

struct ShareCase {
  const char* name;
  std::vector<LinkEntry> links;
  const char* windowsPath;
  std::optional<std::string> reads;  // what the file holds; none: the open fails...
  int error;                         // ...with this errno, for reading and for writing alike
};

// Over the station layout of CStation.
const ShareCase kShareCases[] = {
    // Inside one share or one drive: followed.
    {"FileInShare", {}, "\\\\h\\s\\Data\\b.txt", "inside", 0},
    {"LinkWithinShare", {{kEamPath, "../Data/b.txt"}}, "\\\\h\\s\\Runtime\\eam_msg0.txt", "inside", 0},
    {"FolderLinkWithinShare", {{"shares/h/s/Alias", "Data"}}, "\\\\h\\s\\Alias\\b.txt", "inside", 0},
    {"LinkWithinDrive", {{"c/Corvale/Runtime/sa.txt", "../Data/b.txt"}}, "C:\\Corvale\\Runtime\\sa.txt",
     "on drive C", 0},
    // The way to the share folder is the administrator's layout beneath the root.
    {"ShareFolderLaidOutByLink", {{"shares/h2", "h"}}, "\\\\h2\\s\\Data\\b.txt", "inside", 0},
    // Above the share or the drive: refused, wherever the link would land.
    {"LinkClimbsToTheSettings", {{kEamPath, "../../../../c/Corvale/DataFiles/IDInfo.ini"}},
     "\\\\h\\s\\Runtime\\eam_msg0.txt", std::nullopt, EXDEV},
    {"FolderLinkClimbsToTheSettingsFolder", {{"shares/h/s/Settings", "../../../c/Corvale/DataFiles"}},
     "\\\\h\\s\\Settings\\IDInfo.ini", std::nullopt, EXDEV},
    {"DanglingLinkClimbsToTheDrive", {{kEamPath, "../../../../c/Corvale/DataFiles/new.ini"}},
     "\\\\h\\s\\Runtime\\eam_msg0.txt", std::nullopt, EXDEV},
    {"LinkClimbsToAnotherShare", {{kEamPath, "../../../other/s/secret.txt"}}, "\\\\h\\s\\Runtime\\eam_msg0.txt",
     std::nullopt, EXDEV},
    {"LinkClimbsOutOfTheShareAndBack", {{kEamPath, "../../../h/s/Data/b.txt"}}, "\\\\h\\s\\Runtime\\eam_msg0.txt",
     std::nullopt, EXDEV},
    {"LinkThroughAFolderAndUp", {{"shares/h/s/Up", "Data/../.."}}, "\\\\h\\s\\Up\\other\\s\\secret.txt",
     std::nullopt, EXDEV},
    {"LinkOutOfTheRoot", {{kEamPath, "../../../../../../outside.txt"}}, "\\\\h\\s\\Runtime\\eam_msg0.txt",
     std::nullopt, EXDEV},
    {"DriveLinkIntoAShare", {{"c/Corvale/Runtime/sa.txt", "../../../shares/other/s/secret.txt"}},
     "C:\\Corvale\\Runtime\\sa.txt", std::nullopt, EXDEV},
    // Absolute links are refused even where they would land inside the same share.
    {"AbsoluteLinkToTheSettings", {{kEamPath, "@R/c/Corvale/DataFiles/IDInfo.ini"}},
     "\\\\h\\s\\Runtime\\eam_msg0.txt", std::nullopt, EXDEV},
    {"AbsoluteLinkWithinTheShare", {{kEamPath, "@R/shares/h/s/Data/b.txt"}}, "\\\\h\\s\\Runtime\\eam_msg0.txt",
     std::nullopt, EXDEV},
    // ".." of the Windows path stops at the share or drive root, as on Windows.
    {"DotDotStopsAtTheShareRoot", {}, "\\\\h\\s\\..\\..\\c\\Corvale\\DataFiles\\IDInfo.ini", std::nullopt, ENOENT},
    {"DotDotStaysInTheSameShare", {}, "\\\\h\\s\\Runtime\\..\\..\\..\\Data\\b.txt", "inside", 0},
    {"DotDotStopsAtTheDriveRoot", {}, "C:\\..\\..\\shares\\other\\s\\secret.txt", std::nullopt, ENOENT},
};

// A station root R in a fresh folder T: the settings on drive C, a file on drive C, this
// share \\h\s with a Runtime folder and a file, another station's share \\other\s, and
// T/outside.txt beside the root.
class CStation {
 public:
  explicit CStation(const std::vector<LinkEntry>& links = {}) {
    m_dir.WriteFile("outside.txt", "OUTSIDE");
    m_dir.WriteFile("root/c/Corvale/DataFiles/IDInfo.ini", kSettingsText);
    m_dir.WriteFile("root/c/Corvale/Data/b.txt", "on drive C");
    m_dir.WriteFile("root/shares/h/s/Data/b.txt", "inside");
    m_dir.WriteFile("root/shares/other/s/secret.txt", "OTHER STATION");
    fs::create_directories(Root() + "/shares/h/s/Runtime");
    for (const LinkEntry& link : links) {
      const fs::path path = fs::path(Root()) / link.path;
      std::string target = link.target;
      if (target.starts_with("@R")) target.replace(0, 2, Root());
      fs::create_directories(path.parent_path());
      fs::create_symlink(target, path);
    }
  }
  std::string Root() const { return m_dir.Path() + "/root"; }
  std::string Read(const std::string& beneathRoot) const { return m_dir.ReadFile("root/" + beneathRoot); }

  // Every name and every byte out of this share's reach: the settings' folder, the other
  // share, and what lies beside the root.
  std::map<std::string, std::string> OutOfReach() const {
    std::map<std::string, std::string> found;
    for (const char* folder : {"/root/c/Corvale/DataFiles", "/root/shares/other"}) {
      for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path() + folder)) {
        found[entry.path().string()] = entry.is_regular_file() ? ReadPath(entry.path()) : "(folder)";
      }
    }
    for (const auto& entry : fs::directory_iterator(m_dir.Path())) {
      if (entry.path().filename() != "root") found[entry.path().string()] = ReadPath(entry.path());
    }
    return found;
  }

 private:
  std::string ReadPath(const fs::path& path) const {
    return m_dir.ReadFile(path.lexically_relative(m_dir.Path()).string());
  }
  CTempDir m_dir;
};

std::string ReadWhole(CTextFile& file) {
  std::string text;
  char piece[256];
  for (int got; (got = file.GetLine(piece, sizeof piece)) > 0;) text.append(piece, static_cast<std::size_t>(got));
  return text;
}

// What went wrong with the table, one line per fault; empty when every case held. Plain text
// rather than gtest assertions, so that a forked child can run it and send the result back.
std::string ShareConfinementFaults() {
  std::string faults;
  const auto fault = [&](const ShareCase& c, const std::string& what) { faults += c.name + (": " + what) + "\n"; };
  for (const ShareCase& c : kShareCases) {
    CStation station(c.links);
    const std::map<std::string, std::string> before = station.OutOfReach();

    CTextFile reading = CTextFile::OpenMapped(c.windowsPath, station.Root(), CTextFile::Mode::kRead);
    if (c.reads && !reading.IsOpen()) fault(c, std::string("not opened for reading: ") + std::strerror(reading.Error()));
    if (c.reads && reading.IsOpen() && ReadWhole(reading) != *c.reads) fault(c, "read another file");
    if (!c.reads && reading.IsOpen()) fault(c, "opened for reading");
    if (!c.reads && reading.Error() != c.error) fault(c, std::string("reading: ") + std::strerror(reading.Error()));
    reading.Close();

    CTextFile writing = CTextFile::OpenMapped(c.windowsPath, station.Root(), CTextFile::Mode::kWriteTruncate);
    const bool writable = writing.IsOpen();
    if (writable) {
      if (writing.Write("NEW\n", 4) != 4 || !writing.Close()) fault(c, "the write failed");
      CTextFile back = CTextFile::OpenMapped(c.windowsPath, station.Root(), CTextFile::Mode::kRead);
      if (!back.IsOpen() || ReadWhole(back) != "NEW\n") fault(c, "the file written is not the one read back");
    }
    if (c.reads && !writable) fault(c, std::string("not opened for writing: ") + std::strerror(writing.Error()));
    if (!c.reads && writable) fault(c, "opened for writing");
    if (!c.reads && writing.Error() != c.error) fault(c, std::string("writing: ") + std::strerror(writing.Error()));

    if (station.OutOfReach() != before) fault(c, "something out of the share's reach changed");
  }
  return faults;
}

bool KernelHasOpenat2() {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
  if (fd >= 0) ::close(static_cast<int>(fd));
  return fd >= 0;
}

TEST(ShareRootTest, NoLinkLeavesItsShareOrDriveWithOpenat2) {
  EXPECT_EQ(ShareConfinementFaults(), "");
  if (KernelHasOpenat2()) {
    EXPECT_FALSE(IsOpenat2Refused()) << "the table ran on the walk, not on openat2";
  }
}

// Runs `body` in a forked child and returns what it reported (empty: all held), or a line
// saying how the child ended when it did not end by itself with status 0.
std::string RunInChild(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(report[0]);
    const std::string text = body();
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t wrote = ::write(report[1], text.data() + sent, text.size() - sent);
      if (wrote <= 0) ::_exit(3);
      sent += static_cast<std::size_t>(wrote);
    }
    ::_exit(text.empty() ? 0 : 1);
  }
  ::close(report[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (char piece[512];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{report[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(child, SIGKILL);
      text += "the child did not finish in time\n";
      break;
    }
    const ssize_t got = ::read(report[0], piece, sizeof piece);
    if (got <= 0) break;
    text.append(piece, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && text.empty())) {
    text += "the child ended with status " + std::to_string(status) + "\n";
  }
  return text;
}

// In a process whose openat2 is refused: the settings file is read, the EAM file written in
// text mode, the refusal remembered after the first open, and the whole table holds.
std::string FaultsWithOpenat2Refused(int error) {
  if (!test_support::RefuseOpenat2(error)) return std::string("seccomp filter: ") + std::strerror(errno) + "\n";
  std::string faults;
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  errno = 0;
  if (::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how) != -1 || errno != error) {
    faults += "the filter does not refuse openat2 as asked\n";
  }
  if (IsOpenat2Refused()) faults += "openat2 counted as refused before any open\n";

  CStation station;
  if (GetPrivateProfileInt(kSettingsFilePath, station.Root(), "PROCESS", "TaveloProxy", 0) != 42) {
    faults += "the process ID was not read from the settings file\n";
  }
  if (!IsOpenat2Refused()) faults += "the refusal of openat2 was not remembered\n";
  CTextFile eam =
      CTextFile::OpenMapped("\\\\h\\s\\Runtime\\eam_msg0.txt", station.Root(), CTextFile::Mode::kWriteTruncate);
  if (!eam.IsOpen() || eam.Write("A\nB", 3) != 3 || !eam.Close()) faults += "the EAM file was not written\n";
  if (station.Read(kEamPath) != "A\r\nB") faults += "the EAM file holds something else\n";

  return faults + ShareConfinementFaults();
}

struct RefusalCase {
  const char* name;
  int error;
};

const RefusalCase kRefusals[] = {
    {"Enosys", ENOSYS},  // a kernel before openat2, or a filter that says so
    {"Eperm", EPERM},    // the seccomp profile of an older container runtime
    {"Einval", EINVAL},  // a kernel that does not know a flag
};

class Openat2RefusedTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(Openat2RefusedTest, OpensTakeTheWalkAndStayInTheirShare) {
  const int error = GetParam().error;
  EXPECT_EQ(RunInChild([error] { return FaultsWithOpenat2Refused(error); }), "");
}

INSTANTIATE_TEST_SUITE_P(Refusals, Openat2RefusedTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
