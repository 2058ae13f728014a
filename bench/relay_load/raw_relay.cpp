// raw-relay: the baseline of relay-load. The two hops of the proxy with the same libraries and
// nothing else: router messages from the bus (one subscription per ID, the same client options
// as the proxy's bus connection) go to one TCP connection to Tavelo, and Tavelo's messages from
// a TCP listener are cut at their headers and published on the bus with the proxy's subjects and
// headers. No logging, no checks, no window. Ends with 0 on SIGTERM or SIGINT.
//
//   raw-relay --bus URL --tavelo-port N --listen-port N --ids 6123,6205 [--sender 42]
//             [--pending-limit N]
//
// The subscriptions' pending limit is set so that a burst of 200,000 router messages at full
// speed fits (the client's default of 65536 messages loses a good part of one even here);
// 0 keeps the client's default.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nats/nats.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/relay_load/stream_io.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"

namespace {

using relay_load::Loopback;
using relay_load::ReadMessages;
using relay_load::SendAll;

struct Options {
  std::string bus = "nats://127.0.0.1:4222";
  std::uint16_t taveloPort = 3940;
  std::uint16_t listenPort = 23743;
  std::vector<std::uint16_t> ids;
  std::string sender = "42";
  int pendingLimit = 1'000'000;  // messages
};

// Bytes a subscription may hold beside its message count.
constexpr int kPendingBytesLimit = 512 * 1024 * 1024;

int g_tavelo = -1;    // the one connection to Tavelo, written by the delivery thread only
int g_listener = -1;  // Tavelo connects here
natsConnection* g_bus = nullptr;
Options g_options;

void OnRouterMessage(natsConnection*, natsSubscription*, natsMsg* msg, void*) {
  SendAll(g_tavelo, natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  natsMsg_Destroy(msg);
}

void Publish(const std::uint8_t* message, std::size_t size) {
  char subject[32];
  std::snprintf(subject, sizeof subject, "corvale.router.%04X", LoadU16(message + kMessageIdOffset));
  natsMsg* msg = nullptr;
  if (natsMsg_Create(&msg, subject, nullptr, reinterpret_cast<const char*>(message), static_cast<int>(size)) !=
      NATS_OK) {
    return;
  }
  natsMsgHeader_Set(msg, "Corvale-Sender", g_options.sender.c_str());
  natsMsgHeader_Set(msg, "Corvale-Call", "submit");
  natsConnection_PublishMsg(g_bus, msg);
  natsMsg_Destroy(msg);
}

// One connection at a time; a message cut by the end of a receive is completed by the next.
void ListenerLoop() {
  // The proxy listener's receive size, and room for a message cut by the end of a receive.
  std::vector<std::uint8_t> buffer(kReceiveBufferSize + kMaxMessageSize);
  while (true) {
    const int connection = ::accept(g_listener, nullptr, nullptr);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // What cannot be cut at a header is dropped.
    ReadMessages(connection, buffer, kReceiveBufferSize, Publish, [](const std::uint8_t*, std::size_t) {});
    ::close(connection);
  }
}

bool ParseOptions(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--bus") {
      g_options.bus = value;
    } else if (name == "--tavelo-port") {
      g_options.taveloPort = static_cast<std::uint16_t>(std::stoul(value));
    } else if (name == "--listen-port") {
      g_options.listenPort = static_cast<std::uint16_t>(std::stoul(value));
    } else if (name == "--sender") {
      g_options.sender = value;
    } else if (name == "--pending-limit") {
      g_options.pendingLimit = std::stoi(value);
    } else if (name == "--ids") {
      for (std::size_t at = 0; at < value.size();) {
        std::size_t comma = value.find(',', at);
        if (comma == std::string::npos) comma = value.size();
        g_options.ids.push_back(static_cast<std::uint16_t>(std::stoul(value.substr(at, comma - at), nullptr, 16)));
        at = comma + 1;
      }
    } else {
      return false;
    }
  }
  return (argc % 2) == 1 && !g_options.ids.empty();
}

int Fail(const char* what) {
  std::fprintf(stderr, "raw-relay: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOptions(argc, argv)) {
    std::fprintf(stderr, "usage: raw-relay --bus URL --tavelo-port N --listen-port N --ids 6123,6205 [--sender N] "
                 "[--pending-limit N]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every thread started below inherits it

  g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(g_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in listenAddress = Loopback(g_options.listenPort);
  if (::bind(g_listener, reinterpret_cast<sockaddr*>(&listenAddress), sizeof listenAddress) != 0 ||
      ::listen(g_listener, SOMAXCONN) != 0) {
    return Fail("listen");
  }

  natsOptions* options = nullptr;
  natsOptions_Create(&options);
  natsOptions_SetURL(options, g_options.bus.c_str());
  natsOptions_SetNoRandomize(options, true);
  natsOptions_SetAllowReconnect(options, true);
  natsOptions_SetMaxReconnect(options, -1);
  natsOptions_SetFailRequestsOnDisconnect(options, true);
  natsOptions_UseGlobalMessageDelivery(options, true);
  if (natsConnection_Connect(&g_bus, options) != NATS_OK) {
    std::fprintf(stderr, "raw-relay: cannot reach the bus at %s\n", g_options.bus.c_str());
    return 1;
  }

  g_tavelo = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in taveloAddress = Loopback(g_options.taveloPort);
  bool connected = false;
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
    connected = ::connect(g_tavelo, reinterpret_cast<sockaddr*>(&taveloAddress), sizeof taveloAddress) == 0;
    if (!connected) {
      ::close(g_tavelo);
      g_tavelo = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!connected) return Fail("connect to Tavelo");

  std::vector<natsSubscription*> subscriptions;
  for (std::uint16_t id : g_options.ids) {
    char subject[32];
    std::snprintf(subject, sizeof subject, "corvale.router.%04X", id);
    natsSubscription* subscription = nullptr;
    if (natsConnection_Subscribe(&subscription, g_bus, subject, &OnRouterMessage, nullptr) != NATS_OK) {
      std::fprintf(stderr, "raw-relay: cannot subscribe to %s\n", subject);
      return 1;
    }
    if (g_options.pendingLimit > 0) {
      natsSubscription_SetPendingLimits(subscription, g_options.pendingLimit, kPendingBytesLimit);
    }
    subscriptions.push_back(subscription);
  }
  natsConnection_FlushTimeout(g_bus, 2000);
  std::printf("raw-relay: ready\n");
  std::fflush(stdout);

  std::thread listener(ListenerLoop);
  listener.detach();  // ends with the process

  int signal = 0;
  sigwait(&stopSignals, &signal);
  // A delivery blocked in a send to a Tavelo that stopped reading is woken by the shutdown.
  ::shutdown(g_tavelo, SHUT_RDWR);
  ::shutdown(g_listener, SHUT_RDWR);
  std::fflush(stdout);
  _exit(0);
}
