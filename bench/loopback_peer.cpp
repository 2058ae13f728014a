/*
 * Runs a one-connection TCP server whose thread cuts the received stream into frames by the length
 * in their headers. The constructor has the port ready before it starts the thread, so a client
 * may connect as soon as the object exists. The thread records frame IDs and times under the lock
 * and signals the condition on which the two Wait methods block.
 */
#include "bench/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "wire/message_header.h"

CLoopbackPeer::CLoopbackPeer() {
  m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind picks a free one, which getsockname then reads back into the same
  // address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(m_listener, 1) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (m_listener >= 0) close(m_listener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  m_thread = std::thread([this] { Run(); });
}

CLoopbackPeer::~CLoopbackPeer() {
  // The shutdowns wake a thread blocked in accept or recv; without them the join could wait
  // forever. The listener is closed after the join, when the thread no longer uses it.
  shutdown(m_listener, SHUT_RDWR);
  if (int c = m_connection.load(); c >= 0) shutdown(c, SHUT_RDWR);
  m_thread.join();
  close(m_listener);
}

void CLoopbackPeer::Run() {
  const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) return;
  m_connection = connection;
  std::vector<std::uint8_t> stream;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    m_bytes += static_cast<std::uint64_t>(n);
    // Taken once per read, so frames completed by the same read share one time.
    const auto now = Clock::now();
    stream.insert(stream.end(), buffer, buffer + n);
    std::size_t at = 0;
    std::lock_guard lock(m_lock);
    while (stream.size() - at >= kMessageHeaderSize) {
      const MessageHeader header = ReadMessageHeader(stream.data() + at);
      // An incomplete frame waits for more bytes: of 60 bytes holding 24-byte frames, two are cut
      // and 12 stay. A length below the header size also stops the cutting, as a length of 0 would
      // not advance.
      if (header.length < kMessageHeaderSize || stream.size() - at < header.length) break;
      m_frames.emplace_back(header.id, now);
      at += header.length;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
    m_changed.notify_all();
  }
  m_changed.notify_all();
  close(connection);
}

std::vector<CLoopbackPeer::Clock::time_point> CLoopbackPeer::WaitForFrames(std::uint16_t id, std::size_t count) {
  std::unique_lock lock(m_lock);
  std::vector<Clock::time_point> times;
  m_changed.wait(lock, [&] {
    // The predicate runs again after each wakeup, so the list is rebuilt from empty.
    times.clear();
    for (const auto& [frameId, at] : m_frames) {
      if (frameId == id) times.push_back(at);
    }
    return times.size() >= count;
  });
  times.resize(count);
  return times;
}

void CLoopbackPeer::WaitForBytes(std::uint64_t count) {
  std::unique_lock lock(m_lock);
  m_changed.wait(lock, [&] { return m_bytes.load() >= count; });
}
