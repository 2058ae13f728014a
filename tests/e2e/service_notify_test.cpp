// The proxy as a Type=notify service: a socket of the test's own stands in for systemd's
// notification socket. READY=1 comes once the startup is done, WATCHDOG=1 pings follow
// while the proxy runs, and STOPPING=1 comes when SIGTERM begins the shutdown.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

// A bound Unix datagram socket: what systemd listens on as $NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(std::string path) : m_path(std::move(path)), m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    m_bound = m_fd >= 0 && m_path.size() < sizeof address.sun_path &&
              ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (m_fd >= 0) ::close(m_fd);
    ::unlink(m_path.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool Bound() const { return m_bound; }

  // The next notification that holds `text`, skipping others; nullopt at the deadline.
  std::optional<std::string> WaitFor(const std::string& text, std::chrono::milliseconds timeout = kEventTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{m_fd, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      std::string message(buffer, static_cast<std::size_t>(n));
      if (message.find(text) != std::string::npos) return message;
    }
  }

 private:
  std::string m_path;
  int m_fd;
  bool m_bound = false;
};

class ServiceNotifyTest : public StationTest {
 protected:
  // The error monitor and the simulator, then the proxy as a service whose notifications go
  // to the test's socket (extra: further "NAME=value" settings of the service manager's).
  std::unique_ptr<ProgramRun> StartNotifyingProxy(const std::vector<std::string>& extra = {}) {
    EXPECT_NO_FATAL_FAILURE(StartErrorMonitor());
    EXPECT_NO_FATAL_FAILURE(StartSimulator());
    std::vector<std::string> environment = {"CORVALE_ROOT=" + Root().string(), "CORVALE_BUS_URL=" + BusUrl(),
                                            "QT_QPA_PLATFORM=offscreen", "NOTIFY_SOCKET=" + NotifyPath(),
                                            "TSAN_OPTIONS=" + ProxyTsanOptions()};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return std::make_unique<ProgramRun>("taveloproxy", std::vector<std::string>{}, environment);
  }
  std::string NotifyPath() const { return (Root() / "notify.sock").string(); }
};

TEST_F(ServiceNotifyTest, ReadyAfterTheStartupWatchdogPingsWhileRunningStoppingAtSigterm) {
  NotifySocket notify(NotifyPath());
  ASSERT_TRUE(notify.Bound());
  const std::unique_ptr<ProgramRun> started = StartNotifyingProxy({"WATCHDOG_USEC=400000"});
  ProgramRun& proxy = *started;
  EXPECT_TRUE(notify.WaitFor("READY=1"));
  // The startup was done when READY came: its lines are all there.
  EXPECT_TRUE(proxy.WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1"));
  EXPECT_TRUE(notify.WaitFor("WATCHDOG=1"));
  proxy.Signal(SIGTERM);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1"));
  EXPECT_EQ(proxy.Wait(std::chrono::seconds(20)), 0) << proxy.Transcript();
}

// systemctl status shows the STATUS= line: it follows the Tavelo link (and the bus) as they
// change.
TEST_F(ServiceNotifyTest, TheStatusLineFollowsTheTaveloLinkAndTheBus) {
  NotifySocket notify(NotifyPath());
  ASSERT_TRUE(notify.Bound());
  const std::unique_ptr<ProgramRun> started = StartNotifyingProxy();
  ProgramRun& proxy = *started;
  const auto connected = notify.WaitFor("STATUS=Tavelo connected; bus " + BusUrl() + ";");
  ASSERT_TRUE(connected) << proxy.Transcript();
  EXPECT_NE(connected->find("router messages relayed"), std::string::npos) << *connected;

  // Tavelo goes: the next heartbeat finds the link lost, and the line says so.
  StopSimulator();
  EXPECT_TRUE(notify.WaitFor("STATUS=Tavelo lost;")) << proxy.Transcript();
  // The bus goes: the line names the server it had.
  Bus().Stop();
  EXPECT_TRUE(notify.WaitFor("; bus lost (last " + BusUrl() + ");")) << proxy.Transcript();
  proxy.Signal(SIGTERM);
  EXPECT_EQ(proxy.Wait(std::chrono::seconds(20)), 0) << proxy.Transcript();
}

}  // namespace
}  // namespace e2e
