// An Error Monitor stand-in on the bus, for the bus objects' and the controller's tests: it
// answers addmember requests as the test asks (the empty reply that admits a member, a
// non-empty one that refuses it, no reply at all, or no subscription, so that an addmember
// finds no responder) and keeps every addmember request, removemember notice and report
// (corvale.errormonitor.text and corvale.errormonitor.error) with its raw payload and headers.
//
// Threads: the NATS client's delivery threads record; the test's thread reads and waits,
// with deadlines. The destructor drains the subscriptions, so no delivery runs after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bus/nats_handles.h"
#include "tests/support/deadline.h"

namespace test_support {

struct MonitorMessage {
  std::string subject;
  std::vector<std::uint8_t> payload;  // exactly what was published
  std::string member;                 // Corvale-Member, "" when absent
  std::string memberId;               // Corvale-Member-Id, "" when absent

  // The payload as text, without the NUL that a report carries last.
  std::string Text() const;
};

class CErrorMonitorResponder {
 public:
  enum class AddMember { kAnswer, kRefuse, kSilent, kNoResponder };

  // Throws std::runtime_error when the server cannot be reached.
  CErrorMonitorResponder(const std::string& url, AddMember addMember);
  ~CErrorMonitorResponder();
  CErrorMonitorResponder(const CErrorMonitorResponder&) = delete;
  CErrorMonitorResponder& operator=(const CErrorMonitorResponder&) = delete;

  // The messages received on subject so far, in order.
  std::vector<MonitorMessage> Messages(const std::string& subject) const;

  // The first message on subject whose Text() is text; nullopt at the deadline.
  std::optional<MonitorMessage> WaitForText(const std::string& subject, const std::string& text,
                                            std::chrono::milliseconds deadline = kDeadline) const;

  // Everything on subject before the first message whose Text() is marker, once the marker
  // has come; nullopt at the deadline. A test sends the marker last, through the same
  // connection as the reports it checks, so the list is complete when the marker arrives.
  std::optional<std::vector<MonitorMessage>> MessagesBefore(const std::string& subject, const std::string& marker,
                                                            std::chrono::milliseconds deadline = kDeadline) const;
  // The same, from just after the first message whose Text() is start.
  std::optional<std::vector<MonitorMessage>> MessagesBetween(const std::string& subject, const std::string& start,
                                                             const std::string& end,
                                                             std::chrono::milliseconds deadline = kDeadline) const;

 private:
  static void OnMessage(natsConnection* connection, natsSubscription* subscription, natsMsg* msg, void* closure);
  void Subscribe(const char* subject);
  std::optional<std::vector<MonitorMessage>> Collect(const std::string& subject, const std::string* start,
                                                     const std::string& end,
                                                     std::chrono::milliseconds deadline) const;

  const AddMember m_addMember;
  NatsConnectionPtr m_connection;
  std::vector<NatsSubscriptionPtr> m_subscriptions;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<MonitorMessage> m_messages;  // under m_lock
};

}  // namespace test_support
