// One NATS connection and the settings it was made with. The bus objects of a process share
// one (bus_classes.cpp), beside which the Error Monitor's reports and a router's publications
// have one of their own (report_publisher.h, publication_lane.h); each tool makes its own.
// Once connected, the client reconnects without end (unless BusOptions::reconnects is false)
// and brings the subscriptions back; publishes made meanwhile are buffered up to
// BusOptions::reconnectBufferBytes. All members are safe to call from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bus/bus_options.h"
#include "platform/bus/nats_handles.h"

class BusConnection {
 public:
  // One attempt at each listed server. CO_E_SERVER_EXEC_FAILURE when none answers (or the
  // credentials are refused, or the TLS handshake fails), E_INVALIDARG for an empty server
  // list or a TLS or credentials file that cannot be loaded; *error (if given) then holds the
  // client's own words for the log.
  static HRESULT Connect(const BusOptions& options, std::shared_ptr<BusConnection>* out,
                         std::string* error = nullptr);

  // Sends what the client still holds (bounded by a short wait), then closes.
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  natsConnection* Get() const { return m_connection.get(); }
  // The largest payload the server takes (fixed per connection; 1 MiB on a default server).
  // Learnt from the server at the first connect, which may come after the object is made.
  std::int64_t MaxPayload() const;
  // False once the connection is closed for good (it never is while reconnects run).
  bool IsUsable() const;
  // True while a server is connected (not while the client is still trying or reconnecting).
  bool IsConnected() const;
  const std::string& Url() const { return m_url; }
  // What the connection was made with, for a sibling connection to the same bus.
  const BusOptions& Options() const { return m_options; }

 private:
  BusConnection(NatsConnectionPtr connection, const BusOptions& options);

  NatsConnectionPtr m_connection;
  const BusOptions m_options;
  std::string m_url;
  mutable std::atomic<std::int64_t> m_maxPayload{0};  // 0 until a server has said
};

// How many times, in this process, a subscription of any bus connection began to drop
// deliveries because its pending limits were reached (the client's slow-consumer error). A
// registration that sees it change counts its own subscriptions' drops. Any thread.
std::uint64_t SlowConsumerEpisodes();
