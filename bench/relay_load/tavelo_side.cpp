/*
 * Listens from construction on, takes the relay's connection, connects back to the relay and reads
 * what it delivers on a thread of its own. StartReading needs the connection that AcceptRelay
 * took, and Send writes to the one that ConnectBack made. Close ends both connections and the
 * reader, while the listener stays until destruction. Received messages go to the caller's flow
 * table, or are only counted when the table does not know their id.
 */
#include "bench/relay_load/tavelo_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/relay_load/stream_io.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"

namespace relay_load {
namespace {

constexpr std::size_t kRequestMessageSize = kMessageHeaderSize + 16;  // + the station address
// C_MSG_ID_TAVELO_RESPONSE_MESSAGE, length 8, response 1: Tavelo takes the session.
constexpr std::uint8_t kResponseMessage[] = {0x04, 0x91, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
static_assert(kResponseMessage[0] == (C_MSG_ID_TAVELO_RESPONSE_MESSAGE & 0xFF) &&
              kResponseMessage[1] == C_MSG_ID_TAVELO_RESPONSE_MESSAGE >> 8);
constexpr std::size_t kReadSize = 1 << 20;

// One deadline covers the whole read, however many pieces it comes in. A closed connection, a
// receive error and the timeout all give false.
bool ReadExactly(int fd, std::uint8_t* out, std::size_t size, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CTaveloSide::CTaveloSide(std::uint16_t taveloPort) {
  m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(taveloPort);
  if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener, 4) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(taveloPort) + ": " +
                             std::strerror(errno));
  }
}

CTaveloSide::~CTaveloSide() {
  Close();
  if (m_listener >= 0) ::close(m_listener);
}

void CTaveloSide::AcceptRelay(bool expectRequest, std::chrono::milliseconds timeout) {
  pollfd p{m_listener, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) throw std::runtime_error("the relay did not connect to Tavelo");
  m_fromRelay = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (m_fromRelay < 0) throw std::runtime_error("accept failed");
  if (!expectRequest) return;
  std::uint8_t request[kRequestMessageSize];
  // Exactly one request is taken, so that the reader later starts at a message boundary.
  if (!ReadExactly(m_fromRelay, request, sizeof request, timeout) || LoadU16(request) != C_MSG_ID_TAVELO_REQUEST_MESSAGE) {
    throw std::runtime_error("no C_MSG_ID_TAVELO_REQUEST_MESSAGE from the relay");
  }
}

void CTaveloSide::ConnectBack(std::uint16_t listenPort, bool sendResponse, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  sockaddr_in address = Loopback(listenPort);
  while (true) {
    // Retried because the relay may not listen yet; each attempt gets a new socket, since a
    // socket's state after a failed connect is unspecified.
    m_toRelay = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(m_toRelay, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    ::close(m_toRelay);
    m_toRelay = -1;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cannot reach the relay's listener");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Our writes go at once: a latency measured here is the relay's, not Nagle's.
  int on = 1;
  ::setsockopt(m_toRelay, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (sendResponse && !Send(kResponseMessage)) throw std::runtime_error("cannot send the response message");
}

// The table is held by reference and has to outlive the reader, which Close joins.
void CTaveloSide::StartReading(CFlowTable& flows) {
  m_reader = std::thread([this, &flows] { Read(flows); });
}

bool CTaveloSide::Send(std::span<const std::uint8_t> bytes) { return SendAll(m_toRelay, bytes.data(), bytes.size()); }

void CTaveloSide::Read(CFlowTable& flows) {
  // A cut message leaves at most 65,534 bytes held, as its 16-bit length is at most 65,535, so a
  // full receive fits behind it.
  std::vector<std::uint8_t> buffer(kReadSize + 0x10000);
  // A message with a bad length field is counted as one corrupt message: all that is held.
  const auto deliver = [this, &flows](const std::uint8_t* data, std::size_t length) {
    // Also reached for a bad length field; at least a whole header is held then, so the id can be
    // read.
    if (flows.Get(LoadU16(data + kMessageIdOffset)) != nullptr) {
      flows.OnMessage(data, length);
    } else {
      m_otherFrames.fetch_add(1);
    }
  };
  ReadMessages(m_fromRelay, buffer, kReadSize, deliver, deliver);
}

void CTaveloSide::Close() {
  // Shutdown wakes a reader blocked in recv. The descriptors are closed only after the join, so
  // that the reader never uses a number the system has given to another file. Setting them to -1
  // lets the destructor call Close again.
  for (int* fd : {&m_fromRelay, &m_toRelay}) {
    if (*fd >= 0) ::shutdown(*fd, SHUT_RDWR);
  }
  if (m_reader.joinable()) m_reader.join();
  for (int* fd : {&m_fromRelay, &m_toRelay}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace relay_load
