// A plain NATS client for tests that check the bus from outside: what went over the wire
// (subject, payload, headers) and messages put on it by hand. Owner thread only; throws
// std::runtime_error when the server cannot be reached. Header-only.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus/nats_handles.h"

namespace test_support {

using Headers = std::vector<std::pair<std::string, std::string>>;

class NatsTestClient {
 public:
  explicit NatsTestClient(const std::string& url) {
    natsOptions* rawOptions = nullptr;
    natsOptions_Create(&rawOptions);
    NatsOptionsPtr options(rawOptions);
    natsOptions_SetURL(rawOptions, url.c_str());
    natsOptions_SetTimeout(rawOptions, 2000);
    natsOptions_SetMaxReconnect(rawOptions, -1);
    natsOptions_SetReconnectWait(rawOptions, 100);
    natsConnection* raw = nullptr;
    natsStatus s = natsConnection_Connect(&raw, rawOptions);
    m_connection.reset(raw);
    if (s != NATS_OK) throw std::runtime_error(std::string("test client cannot connect: ") + natsStatus_GetText(s));
  }

  natsConnection* Get() const { return m_connection.get(); }

  // A synchronous subscription, known to the server when this returns.
  NatsSubscriptionPtr SubscribeSync(const std::string& subject) {
    natsSubscription* raw = nullptr;
    natsStatus s = natsConnection_SubscribeSync(&raw, m_connection.get(), subject.c_str());
    NatsSubscriptionPtr subscription(raw);
    if (s == NATS_OK) s = natsConnection_FlushTimeout(m_connection.get(), 5000);
    if (s != NATS_OK) throw std::runtime_error(std::string("test subscribe failed: ") + natsStatus_GetText(s));
    return subscription;
  }

  // The next message, or null at the deadline.
  static NatsMsgPtr Next(natsSubscription* subscription, std::int64_t timeoutMs = 5000) {
    natsMsg* raw = nullptr;
    natsSubscription_NextMsg(&raw, subscription, timeoutMs);
    return NatsMsgPtr(raw);
  }

  void Publish(const std::string& subject, const std::vector<std::uint8_t>& payload, const Headers& headers = {}) {
    natsStatus s = TryPublish(subject, payload, headers);
    if (s == NATS_OK) s = natsConnection_FlushTimeout(m_connection.get(), 5000);
    if (s != NATS_OK) throw std::runtime_error(std::string("test publish failed: ") + natsStatus_GetText(s));
  }

  // Publish without the flush and without throwing: for a test that publishes again and
  // again while the server restarts, when a single message may be lost.
  natsStatus TryPublish(const std::string& subject, const std::vector<std::uint8_t>& payload,
                        const Headers& headers = {}) {
    natsMsg* raw = nullptr;
    natsStatus s = natsMsg_Create(&raw, subject.c_str(), nullptr, reinterpret_cast<const char*>(payload.data()),
                                  static_cast<int>(payload.size()));
    NatsMsgPtr msg(raw);
    for (const auto& [key, value] : headers) {
      if (s == NATS_OK) s = natsMsgHeader_Set(raw, key.c_str(), value.c_str());
    }
    if (s == NATS_OK) s = natsConnection_PublishMsg(m_connection.get(), raw);
    return s;
  }

  static std::vector<std::uint8_t> Payload(natsMsg* msg) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg));
    return std::vector<std::uint8_t>(data, data + natsMsg_GetDataLength(msg));
  }

  static std::optional<std::string> Header(natsMsg* msg, const char* key) {
    const char* value = nullptr;
    if (natsMsgHeader_Get(msg, key, &value) != NATS_OK || value == nullptr) return std::nullopt;
    return std::string(value);
  }

 private:
  NatsConnectionPtr m_connection;
};

}  // namespace test_support
