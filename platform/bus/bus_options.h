// Where and how the bus objects and tools connect. Plain data; no NATS header, so the
// application can fill it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kDefaultBusUrl = "nats://127.0.0.1:4222";

struct BusOptions {
  // One server URL or a comma-separated list of a cluster's servers (nats:// or tls://).
  std::string url = kDefaultBusUrl;
  // A NATS credentials file (JWT and seed), when the bus requires one; empty for none.
  std::string credsFile;
  // TLS: the CA file that the servers' certificates must chain to, and this client's
  // certificate chain and key (both or neither). Any of them, or a tls:// server, makes the
  // connection require TLS.
  std::string tlsCaFile;
  std::string tlsCertFile;
  std::string tlsKeyFile;
  // Shown by the server in its connection list.
  std::string clientName = "taveloproxy";
  // Bounds each first connect attempt, so that creating an object with no bus fails within
  // seconds rather than holding up the start of the program.
  std::chrono::milliseconds connectTimeout{1000};
  // Pause between reconnect attempts once the bus has been reached (they never stop).
  std::chrono::milliseconds reconnectWait{500};
  // How long one write to the server may wait for room in the socket before it fails. A
  // server that stops reading (hung, stopped, or behind a partition that keeps the TCP
  // connection up) otherwise holds every thread that publishes, with the client's lock, for
  // as long as it is away. A healthy server on a station's network makes room within
  // milliseconds; one second of none is a server that has stopped. CORVALE_BUS_WRITE_DEADLINE_MS.
  std::chrono::milliseconds writeDeadline{1000};
  // The client's pings: a server that has not answered maxPingsOut of them, pingInterval
  // apart, is stale, and the client moves to the next listed server (the Lost/Moved lines).
  // About 2 x 3 s: a hung node is left within seconds, while a busy one that answers late
  // is not. CORVALE_BUS_PING_INTERVAL_MS and CORVALE_BUS_MAX_PINGS_OUT.
  std::chrono::milliseconds pingInterval{2000};
  int maxPingsOut = 3;
  // What the client keeps of publishes made while it reconnects; beyond it a publish fails.
  // 4 MiB holds minutes of this station's router traffic and the reports that go with it.
  int reconnectBufferBytes = 4 * 1024 * 1024;
  // What each router subscription holds of deliveries that the client's delivery thread has
  // not yet moved to the relay's hand-over (one budget for all subscriptions,
  // RouterRegistration); beyond either bound the client drops the message (counted, and
  // reported to the member). The client counts a message's headers with its payload: a
  // 4-byte router message with the two Corvale headers is 57 bytes there.
  // While the hand-over has room, the bytes must cover how far the client's reader runs
  // ahead of its delivery thread in a burst (up to 64,000 small messages were seen waiting
  // in a 200,000-message one): 16 MiB leaves the count as the bound for small messages.
  // While the hand-over is full (a Tavelo that reads slowly or not at all), what waits
  // behind it only grows memory, so each subscription keeps just 2 MiB then.
  int pendingMessagesPerSubscription = 262144;
  int pendingBytesPerSubscription = 16 * 1024 * 1024;
  int pendingBytesBehindFullBacklog = 2 * 1024 * 1024;
  // The relay's one backlog for all router subscriptions together; 0 takes the router
  // registration's defaults (RouterRegistration::kHandOverMessages and kHandOverBytes).
  std::size_t routerBacklogMessages = 0;
  std::size_t routerBacklogBytes = 0;
  // The most of each router message that the member reads; a longer one waits for its
  // delivery as a copy of that much, and is delivered so. 0 delivers every message whole.
  std::size_t routerBytesRead = 0;
  // False: a lost connection is closed for good instead of reconnecting (a connection that
  // must never move to a server of its own choosing; publication_lane.h).
  bool reconnects = true;
  // When no server answers the first attempt: false fails the connect; true returns the
  // connection at once and lets the client keep trying, so that it joins the bus when it comes.
  bool retryFirstConnect = false;
  // Deliveries of every subscription on one shared thread, in the order the server sent them
  // (what the router's members need); false gives each subscription a thread of its own, so
  // that a side service is never held up behind the router's traffic.
  bool sharedDeliveryThread = true;
  // The connection's losses, reconnects, moves and late first connect go to the watcher of
  // SetBusEventSink (bus_classes.h). Set by the bus classes for their connection only, so that
  // a side connection (the status service's, a tool's) tells nothing twice.
  bool reportConnectionEvents = false;
};

// Defaults overlaid with CORVALE_BUS_URL, CORVALE_BUS_CREDS, CORVALE_BUS_TLS_CA,
// CORVALE_BUS_TLS_CERT, CORVALE_BUS_TLS_KEY, CORVALE_BUS_WRITE_DEADLINE_MS,
// CORVALE_BUS_PING_INTERVAL_MS and CORVALE_BUS_MAX_PINGS_OUT (empty counts as unset): the one
// reader of these variables, for the program and the tools alike. A number that is not a
// whole positive decimal keeps the default (the program refuses it first, with exit status
// 78: bus_settings_check.h).
BusOptions BusOptionsFromEnvironment();

// The bound of the numeric bus settings: a day in milliseconds, far beyond any sensible
// value, and small enough for every type the client takes them as.
inline constexpr std::int64_t kLargestBusSetting = 86'400'000;
// A numeric bus setting's value: "1" to kLargestBusSetting in plain decimal digits; nullopt
// for anything else.
std::optional<std::int64_t> BusSettingNumber(std::string_view text);

// The options of a side connection beside one made with options (the status service's, the
// Error Monitor reports'): the same servers, credentials and TLS; a delivery thread per
// subscription, a first connect that keeps trying, no connection events (the main connection
// tells them), and "-<role>" added to the client name unless the name already holds role.
BusOptions SideConnectionOptions(BusOptions options, std::string_view role);

// The servers of a URL list: split at commas, blanks around each trimmed, empty ones left out.
std::vector<std::string> SplitServerList(std::string_view urls);

// A server URL fit for a log: any user, password or token before the host is left out
// ("nats://user:secret@host:4222" -> "nats://host:4222").
std::string WithoutCredentials(std::string_view url);
// Each server of a URL list without credentials, joined by ", ".
std::string ServerListForLog(std::string_view urls);
