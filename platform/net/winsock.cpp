#include "platform/net/winsock.h"

#include "platform/net/socket.h"

int WSAStartup(std::uint16_t version, WSADATA* data) {
  if (data) {
    data->wVersion = version;
    data->wHighVersion = version;
  }
  // The natural place for what a Linux process needs before any socket: a peer that goes
  // away must give an error, not SIGPIPE.
  IgnoreSigpipeOnce();
  return 0;
}

int WSACleanup() { return 0; }
