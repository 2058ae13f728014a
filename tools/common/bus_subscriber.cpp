#include "tools/common/bus_subscriber.h"

#include <cstdio>

#include "platform/bus/bus_options.h"
#include "platform/com/hresult.h"

namespace {
// How long the subscription may take to reach the server before the tool gives up.
constexpr int kFlushTimeoutMs = 2000;
// How long the client library may take to end its own threads.
constexpr int kCloseTimeoutMs = 2000;
}  // namespace

bool CBusSubscriber::Open(const char* tool, const std::string& server, const char* subject, natsMsgHandler handler,
                          void* closure) {
  BusOptions options = BusOptionsFromEnvironment();
  options.url = server;
  options.clientName = tool;
  std::string error;
  if (FAILED(BusConnection::Connect(options, &m_bus, &error))) {
    std::fprintf(stderr, "%s: cannot reach the bus at %s: %s\n", tool, server.c_str(), error.c_str());
    return false;
  }
  natsSubscription* subscription = nullptr;
  natsStatus s = natsConnection_Subscribe(&subscription, m_bus->Get(), subject, handler, closure);
  m_subscription.reset(subscription);
  if (s == NATS_OK) s = natsConnection_FlushTimeout(m_bus->Get(), kFlushTimeoutMs);
  if (s != NATS_OK) {
    std::fprintf(stderr, "%s: cannot subscribe at %s: %s\n", tool, server.c_str(), natsStatus_GetText(s));
    return false;
  }
  return true;
}

void CBusSubscriber::Close() {
  if (m_subscription) natsSubscription_Unsubscribe(m_subscription.get());
  m_subscription.reset();
  if (m_bus) {
    m_bus.reset();
    nats_CloseAndWait(kCloseTimeoutMs);
  }
}
