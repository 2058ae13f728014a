/*
 * Decides from three environment values whether a window system can be reached, and words the
 * reason when it cannot. OffscreenReason weighs the values; when only an X display is named,
 * XDisplaySocketOf turns the name into a local path or a host and port, and XDisplayProbeFailure
 * tries to connect there. An empty optional means success from the probe, but an unreadable name
 * from XDisplaySocketOf.
 */
#include "app/display_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// X's first TCP port; display n listens on 6000 + n.
constexpr int kXTcpPortBase = 6000;

// Owns one descriptor and closes it on every return path; a negative value owns nothing. Two
// copies would close the same number twice.
class CScopedFd {
 public:
  explicit CScopedFd(int fd) : m_fd(fd) {}
  ~CScopedFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CScopedFd(const CScopedFd&) = delete;
  CScopedFd& operator=(const CScopedFd&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

bool AllDigits(std::string_view text) {
  // Nine digits at most, so that std::stol cannot overflow: 999999999 fits even a 32-bit long.
  // Refusing empty text rejects ":" and ":0.".
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Control bytes as \xNN, so that the notice stays one line whatever DISPLAY holds.
std::string Printable(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass the test below 0x20.
    // As it is, UTF-8 goes through unchanged and a newline becomes \x0A.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// A local stream socket answers when its connect succeeds, or finds the listener's queue full
// (EAGAIN: the server is there, only busy).
bool UnixSocketAccepts(std::string_view path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  // Leaves one byte for the NUL that leads an abstract name or ends a path; the zeroed address
  // supplies either.
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract name is every byte within the length, so a counted trailing NUL would name a
  // different socket. For the 17 bytes of /tmp/.X11-unix/X0 both forms come to 20: 2 for the
  // family, 17, and one NUL in front or behind.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  const CScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.Get() < 0) return false;
  int result;
  do {
    result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EAGAIN;
}

// One address, within what is left of the deadline; true once the connection is made.
bool TcpAddressAccepts(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
  const CScopedFd fd(::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.Get() < 0) return false;
  if (::connect(fd.Get(), address.ai_addr, address.ai_addrlen) == 0) return true;
  // An interrupted connect goes on in the background like one in progress, so both are waited for
  // rather than called again.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  while (true) {
    // Taken anew each turn, so that interruptions do not stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll would take a negative time as no limit at all.
    if (left.count() <= 0) return false;
    pollfd waiting{fd.Get(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection ends the wait too; SO_ERROR tells it from one that was made.
    return ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

std::optional<std::string> TcpProbeFailure(const XDisplaySocket& socket, std::chrono::milliseconds timeout) {
  // One deadline for all addresses: if the first uses 400 of 1000 ms, the next has 600 left.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string where = "port " + std::to_string(socket.port) + " of " + socket.host;
  addrinfo hints{};
  hints.ai_family = socket.family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(socket.host.c_str(), std::to_string(socket.port).c_str(), &hints, &found);
  if (lookup != 0) return "cannot look up " + socket.host + ": " + ::gai_strerror(lookup);
  bool accepted = false;
  for (const addrinfo* address = found; address != nullptr && !accepted; address = address->ai_next) {
    accepted = TcpAddressAccepts(*address, deadline);
  }
  ::freeaddrinfo(found);
  if (accepted) return std::nullopt;
  return "nothing accepts a connection at " + where + " within " + std::to_string(timeout.count()) + " ms";
}

}  // namespace

std::optional<XDisplaySocket> XDisplaySocketOf(std::string_view name, std::string_view socketFolder) {
  XDisplaySocket socket;
  if (!name.empty() && name.front() == '/') {
    socket.path = name;
    return socket;
  }
  std::string_view protocol;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    protocol = name.substr(0, slash);
    name.remove_prefix(slash + 1);
  }
  // The last colon, since an IPv6 host has its own: "[::1]:0" splits into "[::1]" and "0".
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = name.substr(0, colon);
  std::string_view number = name.substr(colon + 1);
  if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
    // The screen is checked and then dropped: ":0.1" and ":0" share a socket.
    if (!AllDigits(number.substr(dot + 1))) return std::nullopt;
    number = number.substr(0, dot);
  }
  if (!AllDigits(number)) return std::nullopt;
  // "host::0" is DECnet, which no X server on Linux speaks.
  if (!host.empty() && host.back() == ':') return std::nullopt;
  const long display = std::stol(std::string(number));
  // An empty host is local only without a protocol: "tcp/:0" goes on to localhost port 6000, while
  // ":0", "unix:0" and "unix/name:0" all end at X0.
  const bool local = protocol == "unix" || protocol == "local" || (protocol.empty() && (host.empty() || host == "unix"));
  if (local) {
    socket.path = std::string(socketFolder) + "/X" + std::to_string(display);
    return socket;
  }
  if (protocol == "inet") {
    socket.family = AF_INET;
  } else if (protocol == "inet6") {
    socket.family = AF_INET6;
  } else if (!protocol.empty() && protocol != "tcp") {
    return std::nullopt;
  }
  // 65535 - 6000 = 59535 is the highest display with a port; beyond it the cast below would wrap.
  if (display > 65535 - kXTcpPortBase) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  socket.kind = XDisplaySocket::Kind::kTcp;
  socket.host = host.empty() ? "localhost" : std::string(host);
  socket.port = static_cast<std::uint16_t>(kXTcpPortBase + display);
  return socket;
}

std::optional<std::string> XDisplayProbeFailure(const XDisplaySocket& socket, std::chrono::milliseconds timeout) {
  if (socket.kind == XDisplaySocket::Kind::kTcp) return TcpProbeFailure(socket, timeout);
  // The timeout plays no part here: the socket is non-blocking, so a local connect returns at
  // once.
  if (UnixSocketAccepts(socket.path, true) || UnixSocketAccepts(socket.path, false)) return std::nullopt;
  return "nothing accepts a connection at " + socket.path;
}

std::optional<std::string> OffscreenReason(const char* display, const char* waylandDisplay, const char* qpaPlatform,
                                           std::string_view socketFolder) {
  const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
  if (set(qpaPlatform)) return std::nullopt;
  if (!set(display)) {
    if (set(waylandDisplay)) return std::nullopt;
    return "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset)";
  }
  if (set(waylandDisplay)) return std::nullopt;
  const std::string named = "the display DISPLAY=" + Printable(display);
  const std::optional<XDisplaySocket> socket = XDisplaySocketOf(display, socketFolder);
  if (!socket) return named + " is not a display name (expected [HOST]:NUMBER[.SCREEN])";
  if (std::optional<std::string> failure = XDisplayProbeFailure(*socket, kDisplayProbeTimeout)) {
    // The failure repeats the host or path taken from DISPLAY, so it is escaped as well.
    return named + " does not answer (" + Printable(*failure) + ")";
  }
  return std::nullopt;
}
