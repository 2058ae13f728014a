// A bus tool's one subscription: connects as the named client, subscribes to a subject and
// flushes, so that nothing published after Open returns is missed. Close stops the
// deliveries before the state that the handler writes to goes away, then ends the client
// library. For main() alone.
#pragma once

#include <memory>
#include <string>

#include <nats/nats.h>

#include "platform/bus/bus_connection.h"
#include "platform/bus/nats_handles.h"

class CBusSubscriber {
 public:
  CBusSubscriber() = default;
  ~CBusSubscriber() { Close(); }
  CBusSubscriber(const CBusSubscriber&) = delete;
  CBusSubscriber& operator=(const CBusSubscriber&) = delete;

  // False after printing "<tool>: cannot reach the bus at ..." or "<tool>: cannot
  // subscribe at ..." to standard error.
  bool Open(const char* tool, const std::string& server, const char* subject, natsMsgHandler handler,
            void* closure);
  void Close();

 private:
  std::shared_ptr<BusConnection> m_bus;
  NatsSubscriptionPtr m_subscription;
};
