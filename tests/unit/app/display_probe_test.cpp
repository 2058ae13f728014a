/*
 * Tests the three steps that decide whether a program can use its X display: a display name
 * becomes a socket address, a connection to that address is tried, and the outcome, with the
 * environment's values, gives a reason to run offscreen or none. The first step runs on a table
 * and opens no listener. The other two meet real sockets that Listener opens, in a temporary
 * folder passed as the socket folder or on loopback. Listener never accepts, so a connection that
 * the kernel completes from the backlog already counts as an answer.
 */
#include "app/display_probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

struct ParseCase {
  const char* name;
  const char* display;
  bool valid;
  XDisplaySocket::Kind kind;
  const char* pathOrHost;  // the path for kUnix, the host for kTcp
  std::uint16_t port;
  int family;
};

constexpr auto kUnix = XDisplaySocket::Kind::kUnix;
constexpr auto kTcp = XDisplaySocket::Kind::kTcp;

// A TCP display's port is 6000 plus its number: "localhost:10.0" gives 6010, while "station:60000"
// would need 66000, more than the 65535 a port can hold. A screen after the dot must be digits but
// leaves no trace in the address, so ":99.1" is the path /x11/X99.
const ParseCase kParseCases[] = {
    {"LocalDisplay", ":0", true, kUnix, "/x11/X0", 0, 0},
    {"LocalWithScreen", ":99.1", true, kUnix, "/x11/X99", 0, 0},
    {"UnixHost", "unix:3", true, kUnix, "/x11/X3", 0, 0},
    {"UnixProtocol", "unix/:4", true, kUnix, "/x11/X4", 0, 0},
    {"LocalProtocolWithAHost", "local/station:5", true, kUnix, "/x11/X5", 0, 0},
    {"SocketPath", "/run/x/display-socket", true, kUnix, "/run/x/display-socket", 0, 0},
    {"ForwardedOverSsh", "localhost:10.0", true, kTcp, "localhost", 6010, AF_UNSPEC},
    {"RemoteHost", "10.1.4.7:0", true, kTcp, "10.1.4.7", 6000, AF_UNSPEC},
    {"TcpProtocolWithoutHost", "tcp/:2", true, kTcp, "localhost", 6002, AF_UNSPEC},
    {"Inet6Bracketed", "inet6/[::1]:1", true, kTcp, "::1", 6001, AF_INET6},
    {"InetProtocol", "inet/station:1", true, kTcp, "station", 6001, AF_INET},
    {"NoColon", "station", false, kUnix, "", 0, 0},
    {"NoNumber", ":", false, kUnix, "", 0, 0},
    {"NumberNotDigits", ":x", false, kUnix, "", 0, 0},
    {"ScreenNotDigits", ":0.x", false, kUnix, "", 0, 0},
    {"DecNet", "station::0", false, kUnix, "", 0, 0},
    {"UnknownProtocol", "decnet/station:0", false, kUnix, "", 0, 0},
    {"TcpPortBeyondRange", "station:60000", false, kUnix, "", 0, 0},
};

TEST(DisplayProbeTest, DisplayNamesGiveTheSocketThatXWouldConnectTo) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    const std::optional<XDisplaySocket> socket = XDisplaySocketOf(c.display, "/x11");
    ASSERT_EQ(socket.has_value(), c.valid);
    // Rows with valid false end here, so their kind, path, port and family are only fillers.
    if (!socket) continue;
    EXPECT_EQ(socket->kind, c.kind);
    if (c.kind == kUnix) {
      EXPECT_EQ(socket->path, c.pathOrHost);
    } else {
      EXPECT_EQ(socket->host, c.pathOrHost);
      EXPECT_EQ(socket->port, c.port);
      EXPECT_EQ(socket->family, c.family);
    }
  }
}

// A listening stream socket: at a path, in the abstract namespace, or on 127.0.0.1.
class Listener {
 public:
  // An abstract name starts after a zero byte, which the zeroed address already holds, so the path
  // is copied from sun_path[1]. The length ends at the last byte of the name, because in an
  // abstract name trailing zeros would count and make it a different one.
  static Listener AtPath(const std::string& path, bool abstract) {
    Listener listener(AF_UNIX);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    // A failed socket() leaves m_fd at -1, which makes bind fail too, so Ok() covers every step of
    // the setup.
    listener.m_ok = ::bind(listener.m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::listen(listener.m_fd, 4) == 0;
    return listener;
  }
  // Port 0 lets the kernel pick a free port, and getsockname then writes the chosen one into
  // address.
  static Listener OnLoopback() {
    Listener listener(AF_INET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    listener.m_ok = ::bind(listener.m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::listen(listener.m_fd, 4) == 0 &&
                    ::getsockname(listener.m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    listener.m_port = ntohs(address.sin_port);
    return listener;
  }
  // The source gives up its descriptor, else its destructor would close the socket that the new
  // object still uses.
  Listener(Listener&& other) noexcept : m_fd(other.m_fd), m_ok(other.m_ok), m_port(other.m_port) { other.m_fd = -1; }
  Listener& operator=(Listener&&) = delete;
  ~Listener() { Close(); }
  // May be called twice: the destructor calls it again after a test has closed the listener early.
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool Ok() const { return m_ok; }
  std::uint16_t Port() const { return m_port; }

 private:
  explicit Listener(int family) : m_fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  int m_fd;
  bool m_ok = false;
  std::uint16_t m_port = 0;
};

// The TCP test's expected message spells this value out as "within 1000 ms", so change both
// together.
constexpr std::chrono::milliseconds kTimeout{1000};

TEST(DisplayProbeTest, ALocalDisplayAnswersAtItsPathOrItsAbstractName) {
  const CTempDir folder;
  const std::string path = folder.Path() + "/X7";
  const XDisplaySocket socket = *XDisplaySocketOf(":7", folder.Path());
  EXPECT_EQ(XDisplayProbeFailure(socket, kTimeout), "nothing accepts a connection at " + path);
  {
    const Listener atPath = Listener::AtPath(path, false);
    ASSERT_TRUE(atPath.Ok());
    EXPECT_EQ(XDisplayProbeFailure(socket, kTimeout), std::nullopt);
  }
  // The socket file of a display that has ended stays behind and refuses.
  EXPECT_EQ(XDisplayProbeFailure(socket, kTimeout), "nothing accepts a connection at " + path);
  ::unlink(path.c_str());
  // No file exists at the path now, so only the abstract name can answer.
  const Listener abstract = Listener::AtPath(path, true);
  ASSERT_TRUE(abstract.Ok());
  EXPECT_EQ(XDisplayProbeFailure(socket, kTimeout), std::nullopt);
}

TEST(DisplayProbeTest, ATcpDisplayAnswersOnItsPort) {
  Listener listener = Listener::OnLoopback();
  ASSERT_TRUE(listener.Ok());
  ASSERT_GE(listener.Port(), 6000);
  const std::string name = "127.0.0.1:" + std::to_string(listener.Port() - 6000);
  const XDisplaySocket socket = *XDisplaySocketOf(name);
  EXPECT_EQ(XDisplayProbeFailure(socket, kTimeout), std::nullopt);
  // The port number stays readable after this, and the expected message below uses it.
  listener.Close();
  const std::optional<std::string> failure = XDisplayProbeFailure(socket, kTimeout);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, "nothing accepts a connection at port " + std::to_string(listener.Port()) +
                          " of 127.0.0.1 within 1000 ms");
}

struct ReasonCase {
  const char* name;
  const char* display;  // "{answering}" and "{silent}" stand for displays of the test's folder
  const char* wayland;
  const char* platform;
  std::optional<std::string> reason;  // "{folder}" stands for the folder
};

// A platform that is set, or else a Wayland display, settles the matter even beside an X display
// that is silent. Only without them does the X display's answer count.
const ReasonCase kReasonCases[] = {
    {"NothingSet", nullptr, nullptr, nullptr,
     "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset)"},
    {"EmptyCountsAsUnset", "", "", "", "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset)"},
    {"PlatformChosen", "{silent}", nullptr, "xcb", std::nullopt},
    {"WaylandOnly", nullptr, "wayland-0", nullptr, std::nullopt},
    {"WaylandBesideX", "{silent}", "wayland-0", nullptr, std::nullopt},
    {"AnsweringDisplay", "{answering}", nullptr, nullptr, std::nullopt},
    {"SilentDisplay", "{silent}", nullptr, nullptr,
     "the display DISPLAY=:9 does not answer (nothing accepts a connection at {folder}/X9)"},
    {"NotADisplayName", "station\n", nullptr, nullptr,
     "the display DISPLAY=station\\x0A is not a display name (expected [HOST]:NUMBER[.SCREEN])"},
};

TEST(DisplayProbeTest, TheProgramRunsOffscreenWithNoDisplayOrOneThatDoesNotAnswer) {
  const CTempDir folder;
  const Listener answering = Listener::AtPath(folder.Path() + "/X8", false);
  ASSERT_TRUE(answering.Ok());
  for (const ReasonCase& c : kReasonCases) {
    SCOPED_TRACE(c.name);
    std::string display = c.display != nullptr ? c.display : "";
    // Only X8 has a listener in the folder; nothing is ever made at X9.
    if (display == "{answering}") display = ":8";
    if (display == "{silent}") display = ":9";
    std::optional<std::string> expected = c.reason;
    if (expected) {
      if (const std::size_t at = expected->find("{folder}"); at != std::string::npos) {
        expected->replace(at, 8, folder.Path());
      }
    }
    // A null display must reach the function as null, not as the empty string that stands in for
    // it above, so that the unset and the empty variable are both tried.
    EXPECT_EQ(OffscreenReason(c.display != nullptr ? display.c_str() : nullptr, c.wayland, c.platform, folder.Path()),
              expected);
  }
}

}  // namespace
