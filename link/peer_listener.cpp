#include "link/peer_listener.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/diag/diagnostics.h"
#include "platform/net/ipv4.h"
#include "platform/net/tcp.h"
#include "wire/message_header.h"
#include "wire/reporter.h"

namespace {

// A failed accept (out of descriptors, say) is tried again after this pause rather than
// at once, so that an accept that keeps failing does not spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// True when a receive on the connection would return at once. A failed look counts as
// nothing waiting: the receive that follows finds the failure.
bool BytesWaiting(const CSocket& connection) {
  int waiting = 0;
  return ioctl(connection.Fd(), FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace

CPeerListener::CPeerListener(IReporter& reporter, std::string address, std::uint16_t port, PeerMessageHandler handler,
                             ThreadScope threadScope, DrainedHandler drained)
    : m_reporter(reporter),
      m_address(std::move(address)),
      m_port(port),
      m_handler(std::move(handler)),
      m_threadScope(std::move(threadScope)),
      m_drained(std::move(drained)) {}

CPeerListener::~CPeerListener() { Stop(); }

bool CPeerListener::Open() {
  int error = 0;
  m_listenSocket = CreateTcpSocket(&error);
  if (!m_listenSocket.Valid()) {
    m_reporter.Report("Receive socket failed", kErrorPane);
    Diagnose("no socket to listen for Tavelo on: %s", SystemErrorText(error).c_str());
  }
  const auto address = ParseIpv4(m_address.c_str());
  if (!m_listenSocket.Valid() || !address || !SocketBindListener(m_listenSocket, {*address, m_port}, &error)) {
    m_reporter.Report("receive socket - failed to bind to socket", kErrorPane);
    if (m_listenSocket.Valid()) {
      Diagnose("cannot listen for Tavelo on %s port %u: %s", m_address.c_str(), static_cast<unsigned>(m_port),
               address ? SystemErrorText(error).c_str() : "not an IPv4 address");
    }
    m_listenSocket.Close();
    return false;
  }
  if (!SocketListen(m_listenSocket, SOMAXCONN, &error)) {
    Diagnose("cannot listen for Tavelo on %s port %u: %s", m_address.c_str(), static_cast<unsigned>(m_port),
             SystemErrorText(error).c_str());
    m_listenSocket.Close();
    return false;
  }
  return true;
}

bool CPeerListener::Start() {
  if (!m_listenSocket.Valid() || m_thread.joinable()) return true;
  try {
    m_thread = std::jthread([this](std::stop_token stop) {
      // No exception may leave a thread entry; the only one possible is running out of
      // memory for the buffers, and the inbound side then stays closed.
      try {
        Run(std::move(stop));
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CPeerListener::Stop() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_listenSocket.Shutdown();
    {
      std::lock_guard lock(m_connectionLock);
      if (m_connectionFd >= 0) ::shutdown(m_connectionFd, SHUT_RDWR);
    }
    m_thread.join();
  }
  m_listenSocket.Close();
}

std::uint16_t CPeerListener::BoundPort() const {
  if (!m_listenSocket.Valid()) return 0;
  const auto local = SocketLocalEndpoint(m_listenSocket);
  return local ? local->port : 0;
}

void CPeerListener::Run(const std::stop_token& stop) {
  if (m_threadScope) {
    m_threadScope([this, &stop] { Accept(stop); });
  } else {
    Accept(stop);
  }
}

void CPeerListener::Accept(const std::stop_token& stop) {
  // One fixed buffer for the thread's life, reused for every receive.
  const auto buffer = std::make_unique<std::uint8_t[]>(kReceiveBufferSize);
  CMessageSplitter splitter(m_reporter, m_handler);

  while (!stop.stop_requested()) {
    CSocket connection = SocketAccept(m_listenSocket);
    if (!connection.Valid()) {
      std::unique_lock lock(m_waitLock);
      m_wake.wait_for(lock, stop, kAcceptRetryPause, [] { return false; });
      continue;
    }
    // Set before the connection is announced; a failure only leaves the system's defaults.
    SocketSetKeepalive(connection, kAcceptedKeepalive);
    if (!Publish(connection, stop)) break;
    m_reporter.Report("Accepted Client Connection", kStatusPane);
    Serve(connection, buffer.get(), splitter, stop);
    Unpublish();
    connection.Close();
    // A connection ended by Stop was not closed by Tavelo: nothing to report.
    if (stop.stop_requested()) break;
    m_reporter.Report("Client either closed or crashed, back to awaiting for connection", kStatusPane);
  }
}

void CPeerListener::Serve(const CSocket& connection, std::uint8_t* buffer, CMessageSplitter& splitter,
                          const std::stop_token& stop) {
  splitter.Reset();
  char text[kReportTextSize];
  for (;;) {
    // Cleared before every receive, so reads past the received bytes see zeros.
    std::memset(buffer, 0, kReceiveBufferSize);
    const std::ptrdiff_t received = SocketReceive(connection, buffer, kReceiveBufferSize);
    if (received <= 0 || stop.stop_requested()) break;
    // The receive's lines may be told together once its messages are handed on, before the
    // next receive waits.
    const CLineRun lineRun(m_reporter);
    std::memset(text, 0, sizeof text);
    std::snprintf(text, sizeof text, "Received %d bytes from Tavelo\n", static_cast<int>(received));
    m_reporter.Report(text, kStatusPane);
    try {
      splitter.Feed(buffer, static_cast<std::size_t>(received));
    } catch (...) {
      // A handler that fails on one message must not end the inbound side for good.
      splitter.Reset();
    }
    if (m_drained && !BytesWaiting(connection)) m_drained();
  }
  if (!stop.stop_requested()) splitter.Finish();
}

bool CPeerListener::Publish(const CSocket& connection, const std::stop_token& stop) {
  std::lock_guard lock(m_connectionLock);
  // Stop requests the stop before it takes this lock: either it sees the descriptor here
  // and shuts it down, or the thread sees the request here and leaves.
  if (stop.stop_requested()) return false;
  m_connectionFd = connection.Fd();
  return true;
}

void CPeerListener::Unpublish() {
  std::lock_guard lock(m_connectionLock);
  m_connectionFd = -1;
}
