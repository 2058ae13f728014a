// The socket pieces that the measured side and the baseline relay share: the loopback address,
// a write of every byte, and a reader that cuts a TCP stream into messages at their headers.
// Header-only, so that raw-relay, which links nothing of the station, runs the same code.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/byte_order.h"
#include "wire/message_header.h"

namespace relay_load {

inline sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Writes all size bytes; false when the connection failed first.
inline bool SendAll(int fd, const void* bytes, std::size_t size) {
  const auto* data = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads fd until it ends or fails, in receives of readSize bytes into buffer (which has room
// for readSize more than the longest message a receive may cut). Each whole message goes to
// onMessage(data, length); a message cut by the end of a receive is completed by the next. A
// length field below the header size cannot be stepped over: onUnframed(data, size) gets all
// that is held from there, and it is dropped.
template <typename OnMessage, typename OnUnframed>
void ReadMessages(int fd, std::vector<std::uint8_t>& buffer, std::size_t readSize, OnMessage&& onMessage,
                  OnUnframed&& onUnframed) {
  std::size_t held = 0;
  while (true) {
    const ssize_t n = ::recv(fd, buffer.data() + held, readSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    held += static_cast<std::size_t>(n);
    std::size_t offset = 0;
    while (held - offset >= kMessageHeaderSize) {
      const std::size_t length = LoadU16(buffer.data() + offset + kMessageLengthOffset);
      if (length < kMessageHeaderSize) {
        onUnframed(buffer.data() + offset, held - offset);
        offset = held;
        break;
      }
      if (held - offset < length) break;
      onMessage(buffer.data() + offset, length);
      offset += length;
    }
    std::memmove(buffer.data(), buffer.data() + offset, held - offset);
    held -= offset;
  }
}

}  // namespace relay_load
