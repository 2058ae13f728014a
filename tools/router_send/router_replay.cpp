#include "tools/router_send/router_replay.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/nats_handles.h"
#include "platform/com/hresult.h"
#include "tools/common/tool_support.h"

namespace {

// A replay may hold many messages in the client's buffer: give the final flush its time.
constexpr int kFinalFlushTimeoutMs = 10000;

natsStatus Publish(natsConnection* connection, const RouterRecord& record) {
  natsMsg* raw = nullptr;
  natsStatus s = natsMsg_Create(&raw, record.subject.c_str(), nullptr,
                                reinterpret_cast<const char*>(record.payload.data()),
                                static_cast<int>(record.payload.size()));
  NatsMsgPtr msg(raw);
  for (const auto& [name, values] : record.headers) {
    for (const std::string& value : values) {
      if (s == NATS_OK) s = natsMsgHeader_Add(raw, name.c_str(), value.c_str());
    }
  }
  if (s == NATS_OK) s = natsConnection_PublishMsg(connection, raw);
  return s;
}

}  // namespace

int ReplayRouterRecords(const std::string& server, const std::string& file, const std::vector<RouterRecord>& messages,
                        const std::vector<std::size_t>& lineNumbers, double speed) {
  BusOptions options = BusOptionsFromEnvironment();
  options.url = server;
  options.clientName = "router-send";
  std::shared_ptr<BusConnection> bus;
  std::string error;
  if (FAILED(BusConnection::Connect(options, &bus, &error))) {
    std::fprintf(stderr, "router-send: cannot reach the bus at %s: %s\n", server.c_str(), error.c_str());
    return kExitNoBus;
  }

  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const RouterRecord& record = messages[i];
    if (speed > 0) {
      const double offsetNs = static_cast<double>(record.monoNs - messages.front().monoNs) / speed;
      std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<std::int64_t>(offsetNs)));
    }
    if (static_cast<std::int64_t>(record.payload.size()) > bus->MaxPayload()) {
      std::fprintf(stderr, "router-send: %s:%zu: the message (%zu bytes) is larger than the bus takes (%lld)\n",
                   file.c_str(), lineNumbers[i], record.payload.size(), static_cast<long long>(bus->MaxPayload()));
      return kExitNoBus;
    }
    if (natsStatus s = Publish(bus->Get(), record); s != NATS_OK) {
      std::fprintf(stderr, "router-send: %s:%zu: the bus refused the message: %s\n", file.c_str(), lineNumbers[i],
                   natsStatus_GetText(s));
      return kExitNoBus;
    }
  }
  if (natsStatus s = natsConnection_FlushTimeout(bus->Get(), kFinalFlushTimeoutMs); s != NATS_OK) {
    std::fprintf(stderr, "router-send: the bus did not confirm the replayed messages: %s\n", natsStatus_GetText(s));
    return kExitNoBus;
  }
  std::fprintf(stderr, "router-send: replayed %zu messages from %s\n", messages.size(), file.c_str());
  return kExitOk;
}
