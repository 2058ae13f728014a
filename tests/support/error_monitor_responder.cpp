/*
 * Records what arrives on the Error Monitor's subjects over a NATS connection of its own. The
 * client's delivery threads run OnMessage, which answers an addmember request as the mode asks,
 * then appends the message to one shared list under m_lock and wakes the waiters. The test's
 * thread queries copy from that list under the same lock. The waiting ones rescan it from its
 * start, so a message that came before the call counts too.
 */
#include "tests/support/error_monitor_responder.h"

#include <algorithm>
#include <stdexcept>

#include "platform/bus/bus_wire.h"

namespace test_support {

namespace {

constexpr std::int64_t kFlushTimeoutMs = 5000;
constexpr std::int64_t kDrainTimeoutMs = 5000;

// Returns a copy, because the value found belongs to the message, which OnMessage releases when it
// returns. An absent header and a failed lookup both give "".
std::string HeaderOf(natsMsg* msg, const char* key) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, key, &value) != NATS_OK || value == nullptr) return {};
  return value;
}

}  // namespace

std::string MonitorMessage::Text() const {
  std::string text(payload.begin(), payload.end());
  // At most one NUL goes: the bytes 'o', 'k', 0 give "ok", and so do 'o', 'k' alone. The payload
  // itself keeps its NUL.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

CErrorMonitorResponder::CErrorMonitorResponder(const std::string& url, AddMember addMember)
    : m_addMember(addMember) {
  natsOptions* rawOptions = nullptr;
  natsStatus s = natsOptions_Create(&rawOptions);
  NatsOptionsPtr options(rawOptions);
  // Each step runs only while s is still NATS_OK, so the check at the end reports the first
  // failure.
  if (s == NATS_OK) s = natsOptions_SetURL(rawOptions, url.c_str());
  if (s == NATS_OK) s = natsOptions_SetTimeout(rawOptions, 2000);
  natsConnection* raw = nullptr;
  if (s == NATS_OK) s = natsConnection_Connect(&raw, rawOptions);
  m_connection.reset(raw);
  if (s != NATS_OK) throw std::runtime_error(std::string("error monitor cannot connect: ") + natsStatus_GetText(s));

  // With kNoResponder the subject has no subscription here, so its requests are not recorded
  // either; kSilent subscribes and records but sends no reply.
  if (addMember != AddMember::kNoResponder) Subscribe(kAddMemberSubject);
  Subscribe(kRemoveMemberSubject);
  Subscribe(kReportTextSubject);
  Subscribe(kReportErrorSubject);
  // Known to the server before the controller starts.
  s = natsConnection_FlushTimeout(m_connection.get(), kFlushTimeoutMs);
  if (s != NATS_OK) throw std::runtime_error(std::string("error monitor flush failed: ") + natsStatus_GetText(s));
}

CErrorMonitorResponder::~CErrorMonitorResponder() {
  // A drained subscription has finished its last callback, so `this` is no longer used.
  for (NatsSubscriptionPtr& subscription : m_subscriptions) natsSubscription_Drain(subscription.get());
  // Starting a drain does not wait for it, so a second loop does the waiting and the drains
  // overlap.
  for (NatsSubscriptionPtr& subscription : m_subscriptions) {
    natsSubscription_WaitForDrainCompletion(subscription.get(), kDrainTimeoutMs);
  }
}

void CErrorMonitorResponder::Subscribe(const char* subject) {
  natsSubscription* raw = nullptr;
  // A delivery may come before the constructor has returned. That works because m_lock, m_changed
  // and m_messages are initialised before the constructor's body runs.
  const natsStatus s = natsConnection_Subscribe(&raw, m_connection.get(), subject, &OnMessage, this);
  if (s != NATS_OK) throw std::runtime_error(std::string("error monitor cannot subscribe: ") + natsStatus_GetText(s));
  m_subscriptions.emplace_back(raw);
}

void CErrorMonitorResponder::OnMessage(natsConnection* connection, natsSubscription*, natsMsg* raw, void* closure) {
  // The callback owns the message; the data, header and reply pointers read below are valid only
  // while it lives.
  NatsMsgPtr msg(raw);
  auto* self = static_cast<CErrorMonitorResponder*>(closure);
  MonitorMessage message;
  message.subject = natsMsg_GetSubject(raw);
  const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(raw));
  message.payload.assign(data, data + natsMsg_GetDataLength(raw));
  message.member = HeaderOf(raw, kMemberHeader);
  message.memberId = HeaderOf(raw, kMemberIdHeader);
  const char* reply = natsMsg_GetReply(raw);
  // A message without a reply subject is only recorded. The answer is published before the record
  // is made.
  if (message.subject == kAddMemberSubject && reply != nullptr) {
    if (self->m_addMember == AddMember::kAnswer) natsConnection_Publish(connection, reply, nullptr, 0);
    if (self->m_addMember == AddMember::kRefuse) natsConnection_PublishString(connection, reply, "refused");
  }
  {
    std::lock_guard lock(self->m_lock);
    self->m_messages.push_back(std::move(message));
  }
  self->m_changed.notify_all();
}

std::vector<MonitorMessage> CErrorMonitorResponder::Messages(const std::string& subject) const {
  std::lock_guard lock(m_lock);
  std::vector<MonitorMessage> found;
  for (const MonitorMessage& message : m_messages) {
    if (message.subject == subject) found.push_back(message);
  }
  return found;
}

std::optional<MonitorMessage> CErrorMonitorResponder::WaitForText(const std::string& subject, const std::string& text,
                                                                  std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_lock);
  std::optional<MonitorMessage> found;
  // The predicate is tested before the first sleep, so a recorded match returns at once. The
  // wait's own result is not needed: found is set only on a match.
  m_changed.wait_for(lock, deadline, [&] {
    for (const MonitorMessage& message : m_messages) {
      if (message.subject == subject && message.Text() == text) {
        found = message;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<std::vector<MonitorMessage>> CErrorMonitorResponder::MessagesBefore(
    const std::string& subject, const std::string& marker, std::chrono::milliseconds deadline) const {
  return Collect(subject, nullptr, marker, deadline);
}

std::optional<std::vector<MonitorMessage>> CErrorMonitorResponder::MessagesBetween(
    const std::string& subject, const std::string& start, const std::string& end,
    std::chrono::milliseconds deadline) const {
  return Collect(subject, &start, end, deadline);
}

// With the texts a, S, b, E on the subject, start S and end E give {b}, while a null start gives
// {a, S, b}. When E directly follows S the result is an empty list, not nullopt.
std::optional<std::vector<MonitorMessage>> CErrorMonitorResponder::Collect(const std::string& subject,
                                                                           const std::string* start,
                                                                           const std::string& end,
                                                                           std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_lock);
  std::optional<std::vector<MonitorMessage>> collected;
  m_changed.wait_for(lock, deadline, [&] {
    // Rebuilt at each wake-up, so no message is collected twice.
    std::vector<MonitorMessage> seen;
    bool started = start == nullptr;
    for (const MonitorMessage& message : m_messages) {
      if (message.subject != subject) continue;
      if (!started) {
        started = message.Text() == *start;
        continue;
      }
      if (message.Text() == end) {
        collected = std::move(seen);
        return true;
      }
      seen.push_back(message);
    }
    return false;
  });
  return collected;
}

}  // namespace test_support
