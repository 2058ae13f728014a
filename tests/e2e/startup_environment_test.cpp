// The real proxy and the environment it is started in: a bus setting that can never work ends
// it at once with exit status 78 and one line on standard error that names the setting (and
// never a password), before it takes the station's lock or says anything else; a well-formed
// URL of a bus that is away is no such setting, and the proxy keeps trying it; a display that
// does not answer counts as none, and the proxy runs offscreen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

constexpr const char* kPassword = "hunter2";

class StartupEnvironmentTest : public StationTest {
 protected:
  // The station's settings and nothing that chooses a window system, with the entries of
  // extra in place of those of the same name.
  std::vector<std::string> ProxyEnvironment(const std::vector<std::string>& extra) const {
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environment = extra;
    for (const std::string& entry : {"CORVALE_ROOT=" + Root().string(), "CORVALE_BUS_URL=" + BusUrl(),
                                     "TSAN_OPTIONS=" + ProxyTsanOptions(), std::string("DISPLAY="),
                                     std::string("WAYLAND_DISPLAY="), std::string("QT_QPA_PLATFORM=")}) {
      bool replaced = false;
      for (const std::string& given : extra) replaced = replaced || nameOf(given) == nameOf(entry);
      if (!replaced) environment.push_back(entry);
    }
    return environment;
  }
  std::string Fill(std::string text) const {
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, Root().string());
    return text;
  }
};

// The standard error lines of a transcript.
std::vector<std::string> ErrorLines(const std::string& transcript) {
  const std::string marker = "--- taveloproxy standard error ---\n";
  std::vector<std::string> lines;
  const std::size_t start = transcript.find(marker);
  if (start == std::string::npos) return lines;
  std::size_t at = start + marker.size();
  for (std::size_t end; (end = transcript.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(transcript.substr(at, end - at));
  }
  return lines;
}

struct UnworkableCase {
  const char* name;
  std::vector<std::string> environment;  // {root} stands for the station's root
  const char* lineStart;                 // the whole line's start, after "taveloproxy: "
};

const UnworkableCase kUnworkableCases[] = {
    {"UrlWithoutScheme", {"CORVALE_BUS_URL=nats//operator:hunter2@127.0.0.1:4222"},
     "CORVALE_BUS_URL=nats//127.0.0.1:4222 is not a bus URL ("},
    {"UrlPortOutOfRange", {"CORVALE_BUS_URL=nats://operator:hunter2@127.0.0.1:99999"},
     "CORVALE_BUS_URL=nats://127.0.0.1:99999 is not a bus URL (a port that is not 1 to 65535"},
    {"UrlWithABlankInTheHost", {"CORVALE_BUS_URL=nats://127.0. 0.1:4222"},
     "CORVALE_BUS_URL=nats://127.0. 0.1:4222 is not a bus URL (a blank inside"},
    {"HttpUrl", {"CORVALE_BUS_URL=http://127.0.0.1:4222"},
     "CORVALE_BUS_URL=http://127.0.0.1:4222 is not a bus URL (a scheme other than nats:// or tls://"},
    {"SecondServerWithoutHost", {"CORVALE_BUS_URL=nats://127.0.0.1:4222,nats://:4223"},
     "CORVALE_BUS_URL=nats://127.0.0.1:4222,nats://:4223 is not a bus URL (server 2 of 2: no host"},
    {"MissingCredentials", {"CORVALE_BUS_CREDS={root}/station.creds"},
     "CORVALE_BUS_CREDS={root}/station.creds cannot be opened by user "},
    {"CaIsAFolder", {"CORVALE_BUS_TLS_CA={root}"}, "CORVALE_BUS_TLS_CA={root} is not a regular file (a folder)"},
    {"MissingCa", {"CORVALE_BUS_URL=tls://127.0.0.1:4443", "CORVALE_BUS_TLS_CA={root}/ca.pem"},
     "CORVALE_BUS_TLS_CA={root}/ca.pem cannot be opened by user "},
    {"CertificateWithoutKey", {"CORVALE_BUS_TLS_CERT={root}/c/Corvale/DataFiles/IDInfo.ini"},
     "CORVALE_BUS_TLS_CERT={root}/c/Corvale/DataFiles/IDInfo.ini is given without CORVALE_BUS_TLS_KEY"},
    {"KeyWithoutCertificate", {"CORVALE_BUS_TLS_KEY={root}/c/Corvale/DataFiles/IDInfo.ini"},
     "CORVALE_BUS_TLS_KEY={root}/c/Corvale/DataFiles/IDInfo.ini is given without CORVALE_BUS_TLS_CERT"},
    {"WriteDeadlineNotANumber", {"CORVALE_BUS_WRITE_DEADLINE_MS=soon"},
     "CORVALE_BUS_WRITE_DEADLINE_MS=soon is not a whole number from 1 to 86400000"},
    {"NoPingsOut", {"CORVALE_BUS_MAX_PINGS_OUT=0"}, "CORVALE_BUS_MAX_PINGS_OUT=0 is not a whole number from 1 to"},
};

TEST_F(StartupEnvironmentTest, ASettingThatCanNeverWorkEndsTheProxyWith78AndOneLine) {
  for (const UnworkableCase& c : kUnworkableCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra;
    for (const std::string& entry : c.environment) extra.push_back(Fill(entry));
    ProgramRun proxy("taveloproxy", {}, ProxyEnvironment(extra));
    EXPECT_EQ(proxy.Wait(), 78);
    const std::string transcript = proxy.Transcript();
    // One line and nothing else: no offscreen notice (no display is set), no settings line,
    // no pane line.
    const std::vector<std::string> lines = ErrorLines(transcript);
    ASSERT_EQ(lines.size(), 1u) << transcript;
    EXPECT_EQ(lines[0].rfind("taveloproxy: " + Fill(c.lineStart), 0), 0u) << transcript;
    // And what to do about it.
    EXPECT_TRUE(lines[0].find(": set ") != std::string::npos || lines[0].find(": name ") != std::string::npos)
        << lines[0];
    EXPECT_EQ(transcript.find(kPassword), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("status: "), std::string::npos) << transcript;
    // Ended before the station's lock was taken.
    EXPECT_FALSE(std::filesystem::exists(Root() / ".taveloproxy.lock")) << transcript;
  }
}

// A loopback port where nothing listens: bound for a moment, then let go.
std::uint16_t UnusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

TEST_F(StartupEnvironmentTest, AWellFormedUrlOfABusThatIsAwayKeepsTheProxyTrying) {
  const std::uint16_t port = UnusedLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string url = "nats://127.0.0.1:" + std::to_string(port);
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ProgramRun proxy("taveloproxy", {}, ProxyEnvironment({"CORVALE_BUS_URL=" + url, "QT_QPA_PLATFORM=offscreen"}));
  EXPECT_TRUE(proxy.WaitForStderr("taveloproxy: cannot reach the bus at " + url)) << proxy.Transcript();
  // The startup goes on without the bus, and the proxy serves Tavelo.
  EXPECT_TRUE(proxy.WaitFor(PaneLine("error", "Failed to create an instance of the Message Router COM object")))
      << proxy.Transcript();
  EXPECT_TRUE(Simulator().WaitFor("RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE")) << Simulator().Transcript();
  // The lock that the unworkable settings never take.
  EXPECT_TRUE(std::filesystem::exists(Root() / ".taveloproxy.lock"));
  proxy.Signal(SIGTERM);
  EXPECT_EQ(proxy.Wait(std::chrono::seconds(20)), 0) << proxy.Transcript();
}

// Whether something accepts a connection for the local X display n, at its socket's path or
// its abstract name (what the X client library tries).
bool LocalXDisplayAnswers(int n) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
    const bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    if (answered) return true;
  }
  return false;
}

TEST_F(StartupEnvironmentTest, ADisplayThatDoesNotAnswerIsLikeNoneAndTheProxyRunsOffscreen) {
  int display = 99;
  while (LocalXDisplayAnswers(display) && display < 199) ++display;
  ASSERT_FALSE(LocalXDisplayAnswers(display)) << "every display from :99 to :199 answers";
  const std::string name = ":" + std::to_string(display);
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ProgramRun proxy("taveloproxy", {}, ProxyEnvironment({"DISPLAY=" + name}));
  ASSERT_TRUE(proxy.WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts"))) << proxy.Transcript();
  proxy.Signal(SIGTERM);
  EXPECT_EQ(proxy.Wait(std::chrono::seconds(20)), 0) << proxy.Transcript();
  const std::string transcript = proxy.Transcript();
  const std::string notice = "taveloproxy: the display DISPLAY=" + name +
                             " does not answer (nothing accepts a connection at /tmp/.X11-unix/X" +
                             std::to_string(display) + "): running offscreen; the pane lines are on standard output";
  const auto first = transcript.find(notice);
  ASSERT_NE(first, std::string::npos) << transcript;
  EXPECT_EQ(transcript.find(notice, first + 1), std::string::npos) << transcript;
}

}  // namespace
}  // namespace e2e
