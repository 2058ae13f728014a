#include "platform/bus/connection_events.h"

#include <map>
#include <mutex>

#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_options.h"
#include "wire/bus_events.h"

namespace {

class CConnectionEvents {
 public:
  void SetSink(IBusEvents* sink) {
    std::lock_guard lock(m_sinkLock);
    m_sink = sink;
  }

  // The server last connected to, for the loss and the move that may follow.
  std::string Remember(natsConnection* connection, const std::string& server) {
    std::lock_guard lock(m_serversLock);
    std::string& slot = m_servers[connection];
    std::string before = std::move(slot);
    slot = server;
    return before;
  }
  std::string LastServer(natsConnection* connection) {
    std::lock_guard lock(m_serversLock);
    auto it = m_servers.find(connection);
    return it == m_servers.end() ? std::string() : it->second;
  }
  void Forget(natsConnection* connection) {
    std::lock_guard lock(m_serversLock);
    m_servers.erase(connection);
  }

  template <typename Tell>
  void TellSink(Tell tell) {
    std::lock_guard lock(m_sinkLock);
    if (m_sink != nullptr) tell(*m_sink);
  }

  void Watch(natsConnection* connection, IConnectionWatch* watch) {
    std::lock_guard lock(m_watchLock);
    m_watches.emplace(connection, watch);
  }
  void Unwatch(natsConnection* connection, IConnectionWatch* watch) {
    std::lock_guard lock(m_watchLock);
    const auto [first, last] = m_watches.equal_range(connection);
    for (auto it = first; it != last; ++it) {
      if (it->second == watch) {
        m_watches.erase(it);
        return;
      }
    }
  }
  template <typename Tell>
  void TellWatches(natsConnection* connection, Tell tell) {
    std::lock_guard lock(m_watchLock);
    const auto [first, last] = m_watches.equal_range(connection);
    for (auto it = first; it != last; ++it) tell(*it->second);
  }

 private:
  std::mutex m_sinkLock;  // guards m_sink; held while the sink runs
  IBusEvents* m_sink = nullptr;
  std::mutex m_serversLock;  // guards m_servers
  // Keyed by the client's handle, which the client keeps alive until its closed callback has
  // run; an entry is written anew at each connect, so a handle's address reused later never
  // inherits another connection's server.
  std::map<natsConnection*, std::string> m_servers;
  std::mutex m_watchLock;  // guards m_watches; held while a watch runs
  std::multimap<natsConnection*, IConnectionWatch*> m_watches;
};

// Never destroyed: the client's threads may still call in while the process exits.
CConnectionEvents& Events() {
  static CConnectionEvents* events = new CConnectionEvents;
  return *events;
}

void OnJoined(natsConnection* connection, void*) {
  const std::string server = ConnectedServer(connection);
  Events().Remember(connection, server);
  Events().TellSink([&](IBusEvents& sink) { sink.OnBusJoined(server.c_str()); });
}

void OnDisconnected(natsConnection* connection, void*) {
  Events().TellWatches(connection, [](IConnectionWatch& watch) { watch.OnConnectionLost(); });
  // Closing the connection ourselves is no loss.
  if (natsConnection_IsClosed(connection)) return;
  const std::string server = Events().LastServer(connection);
  // A first connect that has not yet succeeded has lost nothing.
  if (server.empty()) return;
  Events().TellSink([&](IBusEvents& sink) { sink.OnBusLost(server.c_str()); });
}

void OnReconnected(natsConnection* connection, void*) {
  Events().TellWatches(connection, [](IConnectionWatch& watch) { watch.OnConnectionBack(); });
  const std::string now = ConnectedServer(connection);
  const std::string before = Events().Remember(connection, now);
  Events().TellSink([&](IBusEvents& sink) {
    if (before.empty() || before == now) {
      sink.OnBusReconnected(now.c_str());
    } else {
      sink.OnBusMoved(before.c_str(), now.c_str());
    }
  });
}

void OnClosed(natsConnection* connection, void*) {
  Events().TellWatches(connection, [](IConnectionWatch& watch) { watch.OnConnectionLost(); });
  Events().Forget(connection);
}

}  // namespace

std::string ConnectedServerUrl(natsConnection* connection) {
  char url[1024] = {};
  if (natsConnection_GetConnectedUrl(connection, url, sizeof url) != NATS_OK) return {};
  return url;
}

std::string ConnectedServer(natsConnection* connection) { return WithoutCredentials(ConnectedServerUrl(connection)); }

void WatchConnection(natsConnection* connection, IConnectionWatch* watch) { Events().Watch(connection, watch); }

void UnwatchConnection(natsConnection* connection, IConnectionWatch* watch) { Events().Unwatch(connection, watch); }

natsStatus InstallConnectionEvents(natsOptions* options, bool joinLate) {
  natsStatus s = natsOptions_SetDisconnectedCB(options, &OnDisconnected, nullptr);
  if (s == NATS_OK) s = natsOptions_SetReconnectedCB(options, &OnReconnected, nullptr);
  if (s == NATS_OK) s = natsOptions_SetClosedCB(options, &OnClosed, nullptr);
  if (s == NATS_OK && joinLate) s = natsOptions_SetRetryOnFailedConnect(options, true, &OnJoined, nullptr);
  return s;
}

void NoteConnectionMade(natsConnection* connection, bool joinLate) {
  if (joinLate) {
    OnJoined(connection, nullptr);
  } else {
    Events().Remember(connection, ConnectedServer(connection));
  }
}

void SetBusEventSink(IBusEvents* sink) { Events().SetSink(sink); }
