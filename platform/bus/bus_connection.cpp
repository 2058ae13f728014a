#include "platform/bus/bus_connection.h"

#include "platform/bus/bus_classes.h"
#include "platform/bus/connection_events.h"
#include "platform/diag/diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Long enough for a healthy server to answer, short enough not to hold up process exit.
constexpr std::int64_t kCloseFlushTimeoutMs = 1000;

std::string ClientError(natsStatus status) {
  natsStatus last = NATS_OK;
  const char* detail = nats_GetLastError(&last);
  std::string text = natsStatus_GetText(status);
  if (detail != nullptr && *detail != '\0') {
    text += ": ";
    text += detail;
  }
  return text;
}

std::atomic<std::uint64_t> g_slowConsumerEpisodes{0};

// Every connection that exists, for SettleBusConnectionsForExit. The client's handles are
// kept alive by the BusConnection that registered them.
std::mutex g_liveLock;
std::vector<std::weak_ptr<BusConnection>> g_live;  // under g_liveLock

void RegisterLive(const std::shared_ptr<BusConnection>& connection) {
  std::lock_guard lock(g_liveLock);
  std::erase_if(g_live, [](const std::weak_ptr<BusConnection>& entry) { return entry.expired(); });
  g_live.push_back(connection);
}

std::vector<std::shared_ptr<BusConnection>> LiveConnections() {
  std::vector<std::shared_ptr<BusConnection>> live;
  std::lock_guard lock(g_liveLock);
  for (const std::weak_ptr<BusConnection>& entry : g_live) {
    if (std::shared_ptr<BusConnection> connection = entry.lock()) live.push_back(std::move(connection));
  }
  return live;
}

// Runs on the client's callback thread. The client calls it once when a subscription starts
// dropping (and again only after that subscription has taken a message since), so counting
// here costs nothing per message; the drops themselves are counted by the client.
void OnAsyncError(natsConnection*, natsSubscription*, natsStatus error, void*) {
  if (error == NATS_SLOW_CONSUMER) g_slowConsumerEpisodes.fetch_add(1, std::memory_order_release);
}

// With a connected callback given, a first connect that finds no server returns at once and
// goes on in the background; the callback itself has nothing to do.
void OnLateConnect(natsConnection*, void*) {}

bool AnyTlsServer(const std::vector<std::string>& servers) {
  for (const std::string& server : servers) {
    if (server.compare(0, 6, "tls://") == 0) return true;
  }
  return false;
}

// The files are read here, so that a missing or unreadable one is told at once, with the
// client's (and OpenSSL's) words and the variable it came from.
HRESULT ApplyTls(natsOptions* target, const BusOptions& options, const std::vector<std::string>& servers,
                 std::string* error) {
  const bool wanted = !options.tlsCaFile.empty() || !options.tlsCertFile.empty() || !options.tlsKeyFile.empty() ||
                      AnyTlsServer(servers);
  if (!wanted) return S_OK;
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
    if (error) *error = "a client certificate needs both CORVALE_BUS_TLS_CERT and CORVALE_BUS_TLS_KEY";
    return E_INVALIDARG;
  }
  natsStatus s = natsOptions_SetSecure(target, true);
  const char* failed = nullptr;
  if (s == NATS_OK && !options.tlsCaFile.empty()) {
    s = natsOptions_LoadCATrustedCertificates(target, options.tlsCaFile.c_str());
    if (s != NATS_OK) failed = "CORVALE_BUS_TLS_CA";
  }
  if (s == NATS_OK && !options.tlsCertFile.empty()) {
    s = natsOptions_LoadCertificatesChain(target, options.tlsCertFile.c_str(), options.tlsKeyFile.c_str());
    if (s != NATS_OK) failed = "CORVALE_BUS_TLS_CERT and CORVALE_BUS_TLS_KEY";
  }
  if (s == NATS_OK) return S_OK;
  if (error) *error = failed != nullptr ? std::string(failed) + ": " + ClientError(s) : ClientError(s);
  return s == NATS_NO_MEMORY ? E_OUTOFMEMORY : E_INVALIDARG;
}

}  // namespace

std::uint64_t SlowConsumerEpisodes() { return g_slowConsumerEpisodes.load(std::memory_order_acquire); }

std::optional<std::int64_t> BusSettingNumber(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kLargestBusSetting) return std::nullopt;
  return value;
}

BusOptions BusOptionsFromEnvironment() {
  BusOptions options;
  const std::pair<const char*, std::string*> variables[] = {
      {"CORVALE_BUS_URL", &options.url},
      {"CORVALE_BUS_CREDS", &options.credsFile},
      {"CORVALE_BUS_TLS_CA", &options.tlsCaFile},
      {"CORVALE_BUS_TLS_CERT", &options.tlsCertFile},
      {"CORVALE_BUS_TLS_KEY", &options.tlsKeyFile},
  };
  for (const auto& [name, value] : variables) {
    if (const char* text = std::getenv(name); text != nullptr && *text != '\0') *value = text;
  }
  std::int64_t writeDeadlineMs = options.writeDeadline.count();
  std::int64_t pingIntervalMs = options.pingInterval.count();
  std::int64_t maxPingsOut = options.maxPingsOut;
  const std::pair<const char*, std::int64_t*> numbers[] = {
      {"CORVALE_BUS_WRITE_DEADLINE_MS", &writeDeadlineMs},
      {"CORVALE_BUS_PING_INTERVAL_MS", &pingIntervalMs},
      {"CORVALE_BUS_MAX_PINGS_OUT", &maxPingsOut},
  };
  for (const auto& [name, value] : numbers) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') continue;
    if (const std::optional<std::int64_t> parsed = BusSettingNumber(text)) *value = *parsed;
  }
  options.writeDeadline = std::chrono::milliseconds(writeDeadlineMs);
  options.pingInterval = std::chrono::milliseconds(pingIntervalMs);
  options.maxPingsOut = static_cast<int>(maxPingsOut);
  return options;
}

BusOptions SideConnectionOptions(BusOptions options, std::string_view role) {
  options.sharedDeliveryThread = false;
  options.retryFirstConnect = true;
  options.reportConnectionEvents = false;
  if (options.clientName.find(role) == std::string::npos) options.clientName.append("-").append(role);
  return options;
}

std::vector<std::string> SplitServerList(std::string_view urls) {
  std::vector<std::string> servers;
  while (!urls.empty()) {
    std::size_t comma = urls.find(',');
    std::string_view item = urls.substr(0, comma);
    urls = comma == std::string_view::npos ? std::string_view{} : urls.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) servers.emplace_back(item);
  }
  return servers;
}

std::string WithoutCredentials(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t hostEnd = std::min(url.find('/', hostStart), url.size());
  // The last '@' before the path ends the user part: a password may hold an '@' of its own.
  const std::size_t at = url.substr(0, hostEnd).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(url);
  return std::string(url.substr(0, hostStart)) + std::string(url.substr(at + 1));
}

std::string ServerListForLog(std::string_view urls) {
  std::string list;
  for (const std::string& server : SplitServerList(urls)) {
    if (!list.empty()) list += ", ";
    list += WithoutCredentials(server);
  }
  return list;
}

BusConnection::BusConnection(NatsConnectionPtr connection, const BusOptions& options)
    : m_connection(std::move(connection)),
      m_options(options),
      m_url(options.url) {
  m_maxPayload.store(natsConnection_GetMaxPayload(m_connection.get()), std::memory_order_relaxed);
}

std::int64_t BusConnection::MaxPayload() const {
  std::int64_t known = m_maxPayload.load(std::memory_order_relaxed);
  if (known == 0) {
    known = natsConnection_GetMaxPayload(m_connection.get());
    m_maxPayload.store(known, std::memory_order_relaxed);
  }
  return known;
}

BusConnection::~BusConnection() {
  if (natsConnection_Status(m_connection.get()) == NATS_CONN_STATUS_CONNECTED) {
    natsConnection_FlushTimeout(m_connection.get(), kCloseFlushTimeoutMs);
  }
}

bool BusConnection::IsUsable() const {
  return natsConnection_Status(m_connection.get()) != NATS_CONN_STATUS_CLOSED;
}

bool BusConnection::IsConnected() const {
  return natsConnection_Status(m_connection.get()) == NATS_CONN_STATUS_CONNECTED;
}

HRESULT BusConnection::Connect(const BusOptions& options, std::shared_ptr<BusConnection>* out,
                               std::string* error) {
  out->reset();
  std::vector<std::string> servers = SplitServerList(options.url);
  if (servers.empty()) {
    if (error) *error = "no bus server given";
    return E_INVALIDARG;
  }
  std::vector<const char*> serverPointers;
  for (const std::string& server : servers) serverPointers.push_back(server.c_str());

  natsOptions* rawOptions = nullptr;
  natsStatus s = natsOptions_Create(&rawOptions);
  NatsOptionsPtr natsOptions(rawOptions);
  if (s == NATS_OK) s = natsOptions_SetServers(rawOptions, serverPointers.data(), static_cast<int>(serverPointers.size()));
  // The list is the administrator's order of preference (the station's own server first).
  if (s == NATS_OK) s = natsOptions_SetNoRandomize(rawOptions, true);
  if (s == NATS_OK) s = natsOptions_SetName(rawOptions, options.clientName.c_str());
  if (s == NATS_OK) s = natsOptions_SetTimeout(rawOptions, options.connectTimeout.count());
  if (s == NATS_OK) s = natsOptions_SetAllowReconnect(rawOptions, options.reconnects);
  if (s == NATS_OK && options.reconnects) s = natsOptions_SetMaxReconnect(rawOptions, -1);
  if (s == NATS_OK) s = natsOptions_SetReconnectWait(rawOptions, options.reconnectWait.count());
  if (s == NATS_OK) s = natsOptions_SetReconnectBufSize(rawOptions, options.reconnectBufferBytes);
  if (s == NATS_OK) s = natsOptions_SetWriteDeadline(rawOptions, options.writeDeadline.count());
  if (s == NATS_OK) s = natsOptions_SetPingInterval(rawOptions, options.pingInterval.count());
  if (s == NATS_OK) s = natsOptions_SetMaxPingsOut(rawOptions, options.maxPingsOut);
  // A request pending when the bus goes fails at once instead of waiting out its timeout.
  if (s == NATS_OK) s = natsOptions_SetFailRequestsOnDisconnect(rawOptions, true);
  // One shared delivery thread instead of one per subscription (the proxy holds 26): router
  // deliveries run on it, and it keeps them in the order the server sent them across
  // subscriptions. The library's pool has one thread unless someone enlarges it
  // (nats_SetMessageDeliveryPoolSize), which nothing in this program does.
  if (s == NATS_OK) s = natsOptions_UseGlobalMessageDelivery(rawOptions, options.sharedDeliveryThread);
  if (s == NATS_OK) s = natsOptions_SetErrorHandler(rawOptions, &OnAsyncError, nullptr);
  if (s == NATS_OK && options.reportConnectionEvents) {
    s = InstallConnectionEvents(rawOptions, options.retryFirstConnect);
  } else if (s == NATS_OK && options.retryFirstConnect) {
    s = natsOptions_SetRetryOnFailedConnect(rawOptions, true, &OnLateConnect, nullptr);
  }
  if (s == NATS_OK && !options.credsFile.empty()) {
    s = natsOptions_SetUserCredentialsFromFiles(rawOptions, options.credsFile.c_str(), nullptr);
  }
  if (s != NATS_OK) {
    if (error) *error = ClientError(s);
    return s == NATS_NO_MEMORY ? E_OUTOFMEMORY : E_INVALIDARG;
  }
  if (HRESULT tls = ApplyTls(rawOptions, options, servers, error); FAILED(tls)) return tls;

  natsConnection* rawConnection = nullptr;
  s = natsConnection_Connect(&rawConnection, rawOptions);
  NatsConnectionPtr connection(rawConnection);
  const bool connectedNow = s == NATS_OK;
  if (s == NATS_NOT_YET_CONNECTED && options.retryFirstConnect) s = NATS_OK;
  if (s != NATS_OK) {
    if (error) {
      *error = ClientError(s);
      // A server that verifies client certificates closes a TLS connection without one right
      // after the handshake, which the client sees only as a protocol error.
      const bool tls = !options.tlsCaFile.empty() || AnyTlsServer(servers);
      if (tls && options.tlsCertFile.empty() && s == NATS_PROTOCOL_ERROR) {
        *error += " (the server ended the TLS connection: if it requires a client certificate, give "
                  "CORVALE_BUS_TLS_CERT and CORVALE_BUS_TLS_KEY)";
      }
    }
    return s == NATS_NO_MEMORY ? E_OUTOFMEMORY : CO_E_SERVER_EXEC_FAILURE;
  }
  if (connectedNow && options.reportConnectionEvents) NoteConnectionMade(connection.get(), options.retryFirstConnect);
  out->reset(new BusConnection(std::move(connection), options));
  RegisterLive(*out);
  return S_OK;
}

int SettleBusConnectionsForExit(std::chrono::milliseconds bound) {
  const std::vector<std::shared_ptr<BusConnection>> live = LiveConnections();
  std::atomic<int> closed{0};
  {
    std::vector<std::jthread> settlers;
    for (const std::shared_ptr<BusConnection>& connection : live) {
      if (!connection->IsConnected()) continue;
      settlers.emplace_back([&closed, bound, connection] {
        const natsStatus s = natsConnection_FlushTimeout(connection->Get(), bound.count());
        if (s == NATS_OK) return;
        Diagnose("the bus server %s did not confirm what this program sent within %lld ms (%s): its connection "
                 "is closed without waiting for it",
                 ConnectedServer(connection->Get()).c_str(), static_cast<long long>(bound.count()),
                 natsStatus_GetText(s));
        natsConnection_Close(connection->Get());
        closed.fetch_add(1, std::memory_order_relaxed);
      });
    }
  }  // the settlers end here, each within its bound
  return closed.load(std::memory_order_relaxed);
}
