// An Error Monitor stand-in on its own bus connection: answers addmember requests the way a
// test asks (admit with an empty reply, refuse with a non-empty one, or stay silent) and
// keeps what each request carried. Its handler runs on the client's delivery thread; the
// other methods are for the test's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/support/nats_test_client.h"

namespace bus_test {

class AddMemberResponder {
 public:
  enum class Answer { kAdmit, kRefuse, kSilent };

  struct Request {
    std::string name;
    std::optional<std::string> memberId;
  };

  AddMemberResponder(const std::string& url, Answer answer) : m_client(url), m_answer(answer) {
    natsSubscription* raw = nullptr;
    natsStatus s = natsConnection_Subscribe(&raw, m_client.Get(), kAddMemberSubject, &OnRequest, this);
    m_subscription.reset(raw);
    if (s == NATS_OK) s = natsConnection_FlushTimeout(m_client.Get(), 5000);
    if (s != NATS_OK) throw std::runtime_error(std::string("responder subscribe failed: ") + natsStatus_GetText(s));
  }
  // The drain lets a handler that runs end first, so none sees a freed responder.
  ~AddMemberResponder() {
    if (natsSubscription_Drain(m_subscription.get()) == NATS_OK) {
      natsSubscription_WaitForDrainCompletion(m_subscription.get(), 5000);
    }
  }
  AddMemberResponder(const AddMemberResponder&) = delete;
  AddMemberResponder& operator=(const AddMemberResponder&) = delete;

  std::vector<Request> Requests() const {
    std::lock_guard lock(m_lock);
    return m_requests;
  }

 private:
  static void OnRequest(natsConnection* connection, natsSubscription*, natsMsg* raw, void* closure) {
    NatsMsgPtr msg(raw);
    auto* self = static_cast<AddMemberResponder*>(closure);
    Request request;
    request.name.assign(natsMsg_GetData(raw), static_cast<std::size_t>(natsMsg_GetDataLength(raw)));
    request.memberId = test_support::NatsTestClient::Header(raw, kMemberIdHeader);
    {
      std::lock_guard lock(self->m_lock);
      self->m_requests.push_back(std::move(request));
    }
    const char* reply = natsMsg_GetReply(raw);
    if (reply == nullptr) return;
    if (self->m_answer == Answer::kAdmit) natsConnection_Publish(connection, reply, nullptr, 0);
    if (self->m_answer == Answer::kRefuse) natsConnection_PublishString(connection, reply, "refused");
  }

  test_support::NatsTestClient m_client;
  const Answer m_answer;
  mutable std::mutex m_lock;  // guards m_requests
  std::vector<Request> m_requests;
  NatsSubscriptionPtr m_subscription;
};

}  // namespace bus_test
