// One proxy per station, and the ways the real program starts on its own: a second proxy
// for the same CORVALE_ROOT ends before it connects anywhere and leaves the first one
// serving; what another local user leaves at the lock's name neither holds the start up
// nor passes for a proxy that serves the station; the listener's port held by another kind
// of program is reported and the proxy runs on; with no display at all it runs offscreen
// and says so.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

class OneProxyPerStationTest : public StationTest {
 protected:
  std::vector<std::string> ProxyEnvironment(const std::vector<std::string>& extra) const {
    std::vector<std::string> environment{"CORVALE_ROOT=" + Root().string(), "CORVALE_BUS_URL=" + BusUrl(),
                                         "TSAN_OPTIONS=" + ProxyTsanOptions()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
  }
};

// Another kind of program listening on the proxy's inbound port.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // As the proxy's own listener does: a connection of an earlier test in TIME_WAIT must
    // not keep the port from this holder.
    const int on = 1;
    m_listening = m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_fd, 4) == 0;
  }
  ~PortHolder() {
    if (m_fd >= 0) ::close(m_fd);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool Listening() const { return m_listening; }

 private:
  int m_fd;
  bool m_listening = false;
};

TEST_F(OneProxyPerStationTest, ASecondProxyForTheSameRootEndsWithExitOneAndTheFirstServesOn) {
  ASSERT_NO_FATAL_FAILURE(StartLink());
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "SENDING SESSION TIME")));

  ProgramRun second("taveloproxy", {}, ProxyEnvironment({"QT_QPA_PLATFORM=offscreen"}));
  EXPECT_EQ(second.Wait(), 1);
  const std::string transcript = second.Transcript();
  EXPECT_NE(transcript.find("taveloproxy: another taveloproxy (process " + std::to_string(Proxy().Pid()) +
                            ") already serves CORVALE_ROOT=" + Root().string()),
            std::string::npos)
      << transcript;
  // Ended before its startup: no pane line at all.
  EXPECT_EQ(transcript.find("status: "), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("error: "), std::string::npos) << transcript;

  // The first proxy still relays, and Tavelo met no second proxy on the way.
  SendRouterMessage({0x23, 0x61, 0x04, 0x00}, 7);
  auto untilRelayed = Simulator().LinesUntil(Contains("RX 6123 C_MSG_ID_SCENARIO_RUN_STATE_UPDATE len=4"));
  ASSERT_TRUE(untilRelayed);
  for (const std::string& line : *untilRelayed) {
    EXPECT_EQ(line.find("RX 9103 "), std::string::npos) << line;
    EXPECT_EQ(line.find("-- proxy connected from"), std::string::npos) << line;
  }
  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(std::chrono::seconds(20)), 0);
}

// What another local user may leave at the root's lock name: a FIFO (an open that waits
// for a writer would hold the start up for ever), or a file of theirs that they keep locked
// (which would pass for a proxy serving the station).
struct HostileLockCase {
  const char* name;
  bool fifo;     // else a regular file, locked by this test as its owner would
  const char* why;  // the refusal's reason on standard error
};
const HostileLockCase kHostileLockCases[] = {
    {"AnotherUsersFifo", true, "it is a FIFO, not a regular file"},
    {"AnotherUsersLockedFile", false, "it belongs to user 65534, not to this program's user"},
};

// The lock file that a second proxy's exit line names: "... (it holds <path>); this one ends".
std::string HeldLockPath(const std::string& transcript) {
  const std::string before = "(it holds ";
  const auto start = transcript.find(before);
  if (start == std::string::npos) return {};
  const auto end = transcript.find("); this one ends", start);
  if (end == std::string::npos) return {};
  return transcript.substr(start + before.size(), end - start - before.size());
}

TEST_F(OneProxyPerStationTest, WhatAnotherUserLeavesAtTheLocksNameNeitherHoldsTheStartUpNorEndsIt) {
  // Another user's entries are made with chown, which only root may do.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's entries are made with chown: run as root";
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  for (const HostileLockCase& c : kHostileLockCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    const std::filesystem::path lockName = Root() / ".taveloproxy.lock";
    std::filesystem::remove(lockName);
    int locked = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(lockName.c_str(), 0644), 0) << std::strerror(errno);
    } else {
      std::ofstream(lockName) << "4242\n";
      locked = ::open(lockName.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(locked, 0);
      ASSERT_EQ(::flock(locked, LOCK_EX | LOCK_NB), 0);
    }
    ASSERT_EQ(::lchown(lockName.c_str(), 65534, 65534), 0) << std::strerror(errno);

    // No runtime folder in the environment: the lock goes to the user's own folder.
    const std::vector<std::string> environment =
        ProxyEnvironment({"QT_QPA_PLATFORM=offscreen", "RUNTIME_DIRECTORY=", "XDG_RUNTIME_DIR="});
    ProgramRun proxy("taveloproxy", {}, environment);
    EXPECT_TRUE(proxy.WaitForStderr("refusing " + lockName.string() + " as the station's lock file: " + c.why))
        << proxy.Transcript();
    ASSERT_TRUE(proxy.WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts"))) << proxy.Transcript();

    // The lock it holds instead still keeps a second proxy out, and lies in a folder that
    // only this user may write to.
    ProgramRun second("taveloproxy", {}, environment);
    EXPECT_EQ(second.Wait(), 1);
    const std::string transcript = second.Transcript();
    EXPECT_NE(transcript.find("taveloproxy: another taveloproxy (process " + std::to_string(proxy.Pid()) +
                              ") already serves CORVALE_ROOT=" + Root().string()),
              std::string::npos)
        << transcript;
    const std::filesystem::path held = HeldLockPath(transcript);
    ASSERT_FALSE(held.empty()) << transcript;
    struct stat folder;
    ASSERT_EQ(::lstat(held.parent_path().c_str(), &folder), 0) << held;
    EXPECT_TRUE(S_ISDIR(folder.st_mode)) << held;
    EXPECT_EQ(folder.st_uid, ::geteuid()) << held;
    EXPECT_EQ(folder.st_mode & (S_IWGRP | S_IWOTH), 0u) << held;

    proxy.Signal(SIGTERM);
    EXPECT_EQ(proxy.Wait(std::chrono::seconds(20)), 0) << proxy.Transcript();
    if (locked >= 0) ::close(locked);
    // This test's own lock file, in a folder other tests of this user share.
    std::filesystem::remove(held);
    StopSimulator();
  }
}

TEST_F(OneProxyPerStationTest, TheInboundPortHeldByAnotherProgramIsReportedAndTheProxyRunsOn) {
  PortHolder holder(kProxyListenerPort);
  ASSERT_TRUE(holder.Listening());
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  StartProxy();
  EXPECT_TRUE(Proxy().WaitFor(PaneLine("error", "receive socket - failed to bind to socket")));
  EXPECT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  // The cause, on standard error only: the port and the system's words.
  EXPECT_TRUE(Proxy().WaitForStderr("taveloproxy: cannot listen for Tavelo on 127.0.0.1 port 23743: Address already in use"))
      << Proxy().Transcript();
  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(std::chrono::seconds(20)), 0);
}

TEST_F(OneProxyPerStationTest, WithNoDisplayTheProxyRunsOffscreenAndSaysSoOnce) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ProgramRun proxy("taveloproxy", {}, ProxyEnvironment({"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="}));
  ASSERT_TRUE(proxy.WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  proxy.Signal(SIGTERM);
  EXPECT_EQ(proxy.Wait(std::chrono::seconds(20)), 0);
  const std::string transcript = proxy.Transcript();
  const std::string notice = "taveloproxy: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset): running offscreen";
  const auto first = transcript.find(notice);
  ASSERT_NE(first, std::string::npos) << transcript;
  EXPECT_EQ(transcript.find(notice, first + 1), std::string::npos) << transcript;
}

}  // namespace
}  // namespace e2e
